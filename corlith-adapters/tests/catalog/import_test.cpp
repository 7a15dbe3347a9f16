#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "application/ports/catalog_path.hpp"
#include "catalog_fixture.hpp"

namespace corlith::catalog::testing {
namespace {

// Stands in for the RAW library: a file whose bytes begin with "embedded:" carries that JPEG preview;
// any other RAW file has a bitmap preview or none.
class FakeRawReader final : public RawThumbnailReader {
public:
    std::optional<std::vector<std::uint8_t>> embedded_jpeg(const fs::path& path) const override {
        auto bytes = read_bytes(path);
        const std::string tag = "embedded:";
        if (bytes.size() < tag.size() || !std::equal(tag.begin(), tag.end(), bytes.begin())) return std::nullopt;
        return std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(tag.size()), bytes.end());
    }
};

constexpr std::int64_t base_time = 1'700'000'000;

class CatalogImport : public ::testing::Test {
protected:
    void SetUp() override {
        CatalogOptions options;
        options.raw_thumbnails = std::make_shared<FakeRawReader>();
        options.warn = [this](std::string_view line) { warnings.emplace_back(line); };
        catalog = open_catalog(dir / "catalog.db", std::move(options));
        ASSERT_TRUE(catalog);
    }

    std::vector<CatalogEntry> import(const fs::path& folder, bool recursive = true) {
        auto r = catalog->import_catalog_paths(folder, recursive);
        EXPECT_TRUE(r) << r.error().display();
        return r ? *r : std::vector<CatalogEntry>{};
    }

    static std::set<std::string> names(const std::vector<CatalogEntry>& entries) {
        std::set<std::string> out;
        for (const auto& e : entries) out.insert(e.file_name);
        return out;
    }

    static ImageId id_of(const std::vector<CatalogEntry>& entries, const std::string& name) {
        for (const auto& e : entries) {
            if (e.file_name == name) return e.image_id;
        }
        ADD_FAILURE() << "no entry " << name;
        return 0;
    }

    std::vector<AssetGroup> groups() { return value_of(catalog->list_group_ids()); }

    // Reopens the catalog so that `action` runs at the first trigger warning (see jpegs_around_trigger).
    void on_trigger(std::function<void()> action) {
        CatalogOptions options;
        options.raw_thumbnails = std::make_shared<FakeRawReader>();
        options.warn = [this, action = std::move(action), fired = false](std::string_view line) mutable {
            warnings.emplace_back(line);
            if (!fired && is_trigger_warning(line)) {
                fired = true;
                action();
            }
        };
        catalog.reset();
        catalog = open_catalog(dir / "catalog.db", std::move(options));
        ASSERT_TRUE(catalog);
    }

    TempDir dir;
    fs::path photos = dir / "photos";
    std::unique_ptr<CatalogAdapter> catalog;
    std::vector<std::string> warnings;
};

TEST_F(CatalogImport, PairsRawAndJpegWithinTwelveHoursWithTheRawAsPrimary) {
    write_text_file(photos / "IMG_0001.CR2", "embedded:raw-preview");
    write_jpeg(photos / "img_0001.jpg", 64, 48);
    write_text_file(photos / "far.nef", "bitmap");
    write_jpeg(photos / "sub/FAR.JPG", 64, 48);  // another folder still pairs, but not 13 hours apart
    set_mtime(photos / "IMG_0001.CR2", base_time);
    set_mtime(photos / "img_0001.jpg", base_time + 3600);
    set_mtime(photos / "far.nef", base_time);
    set_mtime(photos / "sub/FAR.JPG", base_time + 13 * 3600);

    const auto entries = import(photos);
    ASSERT_EQ(names(entries), (std::set<std::string>{"IMG_0001.CR2", "img_0001.jpg", "far.nef", "FAR.JPG"}));
    const auto g = groups();
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].primary_image_id, static_cast<std::int64_t>(id_of(entries, "IMG_0001.CR2")));
    EXPECT_EQ(g[0].member_image_ids, std::vector<std::int64_t>{static_cast<std::int64_t>(id_of(entries, "img_0001.jpg"))});
    EXPECT_FALSE(g[0].expanded);
}

TEST_F(CatalogImport, PairingWindowEdgesAndFolders) {
    struct Case {
        std::int64_t offset;
        bool same_folder;
        bool stacked;
    };
    const std::vector<Case> cases = {{43200, true, true}, {-43200, true, true}, {43201, true, false},
                                     {-43201, false, false}, {0, false, true}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const fs::path root = dir / ("case" + std::to_string(i));
        const std::string stem = "shot" + std::to_string(i);
        write_text_file(root / (stem + ".dng"), "raw");
        const fs::path jpg = cases[i].same_folder ? root / (stem + ".jpeg") : root / "other" / (stem + ".JPEG");
        write_jpeg(jpg, 8, 8);
        set_mtime(root / (stem + ".dng"), base_time);
        set_mtime(jpg, base_time + cases[i].offset);
        const auto before = groups().size();
        import(root);
        EXPECT_EQ(groups().size() - before, cases[i].stacked ? 1u : 0u) << "case " << i;
    }
}

TEST_F(CatalogImport, OneRawTwoJpegsStacksTheFirstRegistered) {
    write_text_file(photos / "a.arw", "raw");
    write_jpeg(photos / "a.jpg", 8, 8);
    write_jpeg(photos / "a.jpeg", 8, 8);
    const auto entries = import(photos);
    ASSERT_EQ(entries.size(), 3u);
    ImageId first_jpeg = 0;
    for (const auto& e : entries) {
        if (e.file_name != "a.arw") {
            first_jpeg = e.image_id;
            break;
        }
    }
    const auto g = groups();
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].member_image_ids, std::vector<std::int64_t>{static_cast<std::int64_t>(first_jpeg)});
}

// A camera's RAW file, its DNG conversion and the JPEG of one shot: the JPEG can be in one stack
// only, so the three make one, the first RAW its primary.
TEST_F(CatalogImport, TwoRawFilesAndOneJpegMakeOneStack) {
    write_text_file(photos / "a.CR2", "raw");
    write_text_file(photos / "a.dng", "raw");
    write_jpeg(photos / "a.jpg", 8, 8);
    write_text_file(photos / "b.nef", "raw");  // a stack of its own with b.jpg
    write_jpeg(photos / "b.jpg", 8, 8);
    const auto entries = import(photos);
    ASSERT_EQ(entries.size(), 5u);
    std::vector<std::string> raws_in_order;
    for (const auto& e : entries)
        if (e.file_name.starts_with("a.") && e.file_name != "a.jpg") raws_in_order.push_back(e.file_name);
    const auto g = groups();
    ASSERT_EQ(g.size(), 2u);
    const AssetGroup& a = g[0].primary_image_id == static_cast<std::int64_t>(id_of(entries, "b.nef")) ? g[1] : g[0];
    EXPECT_EQ(a.primary_image_id, static_cast<std::int64_t>(id_of(entries, raws_in_order.at(0))));
    std::vector<std::int64_t> members = {static_cast<std::int64_t>(id_of(entries, "a.jpg")),
                                         static_cast<std::int64_t>(id_of(entries, raws_in_order.at(1)))};
    std::sort(members.begin(), members.end());
    EXPECT_EQ(a.member_image_ids, members);
}

// One file is one entry however its folder is spelled: each path is registered in its canonical
// form, the one catalog_file_path gives (std::filesystem::canonical for a file that exists).
TEST_F(CatalogImport, TheSameFolderUnderAnotherSpellingRegistersNothingAgain) {
    write_jpeg(photos / "sub/a.jpg", 8, 8);
    write_text_file(photos / "sub/a.nef", "raw");
    fs::create_directory_symlink(photos / "sub", dir / "linked");
    const std::string sub = (photos / "sub").native();
    const std::string base = photos.native();
    struct Case {
        const char* name;
        std::string folder;
        bool recursive;
    };
    const std::vector<Case> cases = {
        {"the folder itself", sub, true},
        {"a link to it", (dir / "linked").native(), true},
        {"doubled separators", base + "//sub", true},
        {"a dot segment", base + "/./sub/.", true},
        {"a trailing separator", sub + "/", false},
        {"a way up and down again", base + "/sub/../sub", false},
        {"through the link and up", (dir / "linked").native() + "/../sub", true},
    };
    for (const Case& c : cases) {
        const auto added = import(c.folder, c.recursive);
        EXPECT_EQ(added.size(), &c == &cases.front() ? 2u : 0u) << c.name;
    }
    const auto all = value_of(catalog->search_catalog_entries(CatalogQuery{}));
    std::set<fs::path> stored;
    for (const auto& e : all) stored.insert(e.file_path);
    EXPECT_EQ(stored, (std::set<fs::path>{fs::canonical(photos / "sub/a.jpg"), fs::canonical(photos / "sub/a.nef")}));
    EXPECT_EQ(groups().size(), 1u);

    // The form itself: canonical where the path exists, lexical past the part that exists, absolute.
    EXPECT_EQ(ports::catalog_file_path((dir / "linked").native() + "//a.jpg"), fs::canonical(photos / "sub/a.jpg"));
    EXPECT_EQ(ports::catalog_file_path((dir / "linked").native() + "/./new/../b.jpg"), photos / "sub/b.jpg");
    EXPECT_EQ(ports::catalog_file_path("no/such/./file.jpg"), fs::current_path() / "no/such/file.jpg");
}

// A card pulled out mid-import and imported again: each RAW file pairs with its JPEG whichever of
// the two imports registered it, the RAW file the primary. A third file of a shot (its DNG) joins
// the stack made before; one taken 13 hours apart does not pair; nothing pairs twice.
TEST_F(CatalogImport, PairsWithPartnersThatEarlierImportsRegistered) {
    constexpr int pairs = 10;
    const fs::path first = photos / "first", second = photos / "second";
    for (int i = 0; i < pairs; ++i) {
        const std::string stem = "IMG_" + std::to_string(100 + i);
        // Half the shots had their RAW file copied first, half their JPEG.
        const fs::path raw = (i % 2 == 0 ? first : second) / (stem + ".CR2");
        const fs::path jpg = (i % 2 == 0 ? second : first) / (stem + ".JPG");
        write_text_file(raw, "raw");
        write_jpeg(jpg, 8, 8);
        set_mtime(raw, base_time + i * 60);
        set_mtime(jpg, base_time + i * 60 + 2);
    }
    write_text_file(second / "IMG_100.dng", "raw");
    set_mtime(second / "IMG_100.dng", base_time + 5);
    write_jpeg(first / "late.jpg", 8, 8);
    write_text_file(second / "late.nef", "raw");
    set_mtime(first / "late.jpg", base_time);
    set_mtime(second / "late.nef", base_time + 13 * 3600);

    const auto before = import(first);
    EXPECT_EQ(before.size(), static_cast<std::size_t>(pairs / 2 * 2 + 1));
    EXPECT_TRUE(groups().empty());
    const auto after = import(second);
    EXPECT_EQ(after.size(), static_cast<std::size_t>(pairs / 2 * 2 + 2));

    std::map<ImageId, std::string> name_of;
    for (const auto* list : {&before, &after})
        for (const auto& e : *list) name_of[e.image_id] = e.file_name;
    std::set<std::string> stacked;
    for (const AssetGroup& g : groups()) {
        const std::string primary = name_of.at(static_cast<ImageId>(g.primary_image_id));
        std::vector<std::string> members;
        for (auto id : g.member_image_ids) members.push_back(name_of.at(static_cast<ImageId>(id)));
        std::sort(members.begin(), members.end());
        const std::string stem = primary.substr(0, primary.find('.'));
        EXPECT_EQ(primary, stem + ".CR2");
        if (stem == "IMG_100") {
            EXPECT_EQ(members, (std::vector<std::string>{"IMG_100.JPG", "IMG_100.dng"}));
        } else {
            EXPECT_EQ(members, std::vector<std::string>{stem + ".JPG"});
        }
        stacked.insert(stem);
    }
    EXPECT_EQ(stacked.size(), static_cast<std::size_t>(pairs));

    // Importing both again registers and stacks nothing more.
    const auto stacks = groups();
    EXPECT_TRUE(import(photos).empty());
    EXPECT_EQ(groups(), stacks);
    EXPECT_EQ(value_of(catalog->count_images()), static_cast<std::uint64_t>(2 * pairs + 3));
}

TEST_F(CatalogImport, AcceptedExtensionsInAnyCase_HeicWithoutThumbnail) {
    write_jpeg(photos / "PHOTO.JPG", 40, 30);
    const auto preview = jpeg_bytes(64, 48);
    write_text_file(photos / "x.Nef", "embedded:" + std::string(preview.begin(), preview.end()));
    write_text_file(photos / "bitmap.cr3", "bitmap preview");
    write_text_file(photos / "y.HEIC", "not decodable here");
    write_png(photos / "w.PNG", 20, 10);
    write_tiff(photos / "z.TiFf", 10, 20);
    for (const char* ignored : {".jpg", "x.gif", "x.webp", "x.xmp", "noext", "trailing."}) {
        write_text_file(photos / ignored);
    }
    const auto entries = import(photos);
    ASSERT_EQ(names(entries),
              (std::set<std::string>{"PHOTO.JPG", "x.Nef", "bitmap.cr3", "y.HEIC", "w.PNG", "z.TiFf"}));
    auto thumb = [&](const char* name) { return value_of(catalog->load_thumbnail(id_of(entries, name))); };
    EXPECT_EQ(thumb("y.HEIC"), std::nullopt);
    EXPECT_EQ(thumb("bitmap.cr3"), std::nullopt);
    // The embedded preview is scaled like every other thumbnail.
    const auto raw = thumb("x.Nef");
    ASSERT_TRUE(raw);
    EXPECT_EQ(jpeg_size(*raw), std::make_pair(160, 120));
    for (const char* name : {"PHOTO.JPG", "w.PNG", "z.TiFf"}) EXPECT_TRUE(thumb(name)) << name;
}

TEST_F(CatalogImport, ThumbnailsFitInto160AndKeepTheAspectRatio) {
    struct Case {
        const char* name;
        int w, h;
        std::pair<int, int> expected;
    };
    const std::vector<Case> cases = {
        {"big.jpg", 4000, 3000, {160, 120}}, {"small.png", 100, 50, {160, 80}}, {"tall.tif", 300, 400, {120, 160}},
        {"dot.jpeg", 1, 1, {160, 160}},      {"strip.png", 1000, 3, {160, 1}},
    };
    for (const auto& c : cases) {
        const fs::path p = photos / c.name;
        const std::string ext = p.extension().string();
        if (ext == ".png") write_png(p, c.w, c.h);
        else if (ext == ".tif") write_tiff(p, c.w, c.h);
        else write_jpeg(p, c.w, c.h);
    }
    const auto entries = import(photos);
    for (const auto& c : cases) {
        auto thumb = value_of(catalog->load_thumbnail(id_of(entries, c.name)));
        ASSERT_TRUE(thumb) << c.name;
        EXPECT_EQ(jpeg_size(*thumb), c.expected) << c.name;
    }
}

// Thumbnails are made on several threads and stored a chunk at a time: each image still gets its
// own, in every chunk. A JPEG 160 pixels wide keeps its height, so the height names the file.
TEST_F(CatalogImport, EachImageGetsItsOwnThumbnailInEveryChunk) {
    constexpr int files = 100;  // three whole chunks and part of a fourth
    for (int h = 1; h <= files; ++h) write_jpeg(photos / ("h" + std::to_string(h) + ".jpg"), 160, h);
    const auto entries = import(photos);
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(files));
    for (const auto& e : entries) {
        const auto thumb = value_of(catalog->load_thumbnail(e.image_id));
        ASSERT_TRUE(thumb) << e.file_name;
        EXPECT_EQ(jpeg_size(*thumb), std::make_pair(160, std::stoi(e.file_name.substr(1)))) << e.file_name;
    }
}

// Stands in for the RAW library and watches how many previews are being made at once. While
// `pair_up` is set, each call waits (two seconds at most) until two have been made at the same
// time, so a maker that takes one file after another shows as one at a time. The preview of
// huge.nef takes a while, long enough for any other call to come in beside it.
class OverlapRawReader final : public RawThumbnailReader {
public:
    std::optional<std::vector<std::uint8_t>> embedded_jpeg(const fs::path& path) const override {
        const bool huge = path.filename() == "huge.nef";
        std::unique_lock lock(mutex_);
        ++running_;
        most_ = std::max(most_, running_);
        if (huge_running_ || (huge && running_ > 1)) huge_shared_ = true;
        huge_running_ = huge_running_ || huge;
        changed_.notify_all();
        if (pair_up) changed_.wait_for(lock, std::chrono::seconds(2), [&] { return most_ >= 2; });
        if (huge) {
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            lock.lock();
            huge_running_ = false;
        }
        --running_;
        return preview_;
    }

    int most() const {
        std::lock_guard lock(mutex_);
        return most_;
    }
    bool huge_shared() const {
        std::lock_guard lock(mutex_);
        return huge_shared_;
    }
    std::atomic<bool> pair_up{true};

private:
    const std::vector<std::uint8_t> preview_ = jpeg_bytes(64, 48);
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable int running_ = 0;
    mutable int most_ = 0;
    mutable bool huge_running_ = false;
    mutable bool huge_shared_ = false;
};

// Thumbnails are made on several cores at once; a file larger than what may be read at once (a
// 2 GiB file, sparse here) is made alone, after those before it and before those after it.
TEST_F(CatalogImport, ThumbnailsAreMadeSeveralAtOnceAndAHugeFileAlone) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core";
    auto reader = std::make_shared<OverlapRawReader>();
    CatalogOptions options;
    options.raw_thumbnails = reader;
    catalog.reset();
    catalog = open_catalog(dir / "catalog.db", std::move(options));
    ASSERT_TRUE(catalog);
    const auto raw_files = [&](const fs::path& folder) {
        for (int i = 0; i < 12; ++i) write_text_file(folder / ("r" + std::to_string(i) + ".nef"), "raw");
    };
    raw_files(photos / "small");
    EXPECT_EQ(import(photos / "small").size(), 12u);
    EXPECT_GE(reader->most(), 2);

    reader->pair_up = false;
    raw_files(photos / "with_huge");
    write_text_file(photos / "with_huge/huge.nef", "raw");
    fs::resize_file(photos / "with_huge/huge.nef", std::uintmax_t{2} << 30);
    const auto entries = import(photos / "with_huge");
    ASSERT_EQ(entries.size(), 13u);
    for (const auto& e : entries) EXPECT_TRUE(value_of(catalog->load_thumbnail(e.image_id))) << e.file_name;
    EXPECT_FALSE(reader->huge_shared());
}

TEST_F(CatalogImport, EntriesCarryTheFileFacts) {
    write_jpeg(photos / "facts.jpg", 16, 16);
    set_mtime(photos / "facts.jpg", base_time);
    const auto size = fs::file_size(photos / "facts.jpg");
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    const auto entries = import(photos);
    ASSERT_EQ(entries.size(), 1u);
    const CatalogEntry& e = entries[0];
    EXPECT_EQ(e.file_path, photos / "facts.jpg");
    EXPECT_EQ(e.file_size, size);
    EXPECT_EQ(e.last_modified, base_time);
    EXPECT_EQ(e.capture_time, base_time);
    EXPECT_TRUE(e.capture_time_fallback);
    EXPECT_GE(e.imported_at, now);
    EXPECT_LE(e.imported_at, now + 60);
    EXPECT_EQ(e.rating, 0);
    EXPECT_EQ(e.flag, std::nullopt);
    EXPECT_EQ(e.color_label, std::nullopt);
    EXPECT_EQ(std::pair(e.metadata.width, e.metadata.height), std::pair(16u, 16u));
    EXPECT_EQ(value_of(catalog->load_catalog_entry(e.image_id)), std::optional(e));
}

TEST_F(CatalogImport, RecursionLinksAndMissingFolders) {
    write_jpeg(photos / "a.jpg", 8, 8);
    write_jpeg(photos / "sub/deeper/b.jpg", 8, 8);
    write_jpeg(dir / "outside/c.jpg", 8, 8);
    write_jpeg(dir / "outside/d.jpg", 8, 8);
    fs::create_symlink(dir / "outside/c.jpg", photos / "link.jpg");
    fs::create_directory_symlink(dir / "outside", photos / "linked_dir");

    // Not recursive: direct entries, following links to files, each registered as the file it names.
    const auto direct = import(photos, false);
    EXPECT_EQ(names(direct), (std::set<std::string>{"a.jpg", "c.jpg"}));
    EXPECT_EQ(value_of(catalog->load_catalog_entry(id_of(direct, "c.jpg")))->file_path, dir / "outside/c.jpg");
    // Recursive: every subfolder; links are not taken.
    EXPECT_EQ(names(import(photos, true)), std::set<std::string>{"b.jpg"});
    EXPECT_TRUE(import(dir / "does/not/exist", true).empty());
    EXPECT_TRUE(import(dir / "does/not/exist", false).empty());
    // A file in place of a folder is its own only entry; the linked file is registered already.
    EXPECT_EQ(names(import(dir / "outside/d.jpg", true)), std::set<std::string>{"d.jpg"});
    EXPECT_TRUE(import(dir / "outside", true).empty());
    EXPECT_TRUE(warnings.empty());
}

TEST_F(CatalogImport, AFileNameThatIsNotUtf8IsRefusedWithAWarning) {
    write_jpeg(photos / "good.jpg", 8, 8);
    write_jpeg(photos / std::string("bad\xFF.jpg"), 8, 8);
    EXPECT_EQ(names(import(photos)), std::set<std::string>{"good.jpg"});
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Failed to import " + photos.string() + "/bad\xEF\xBF\xBD.jpg: file name is not valid UTF-8");
}

TEST_F(CatalogImport, AWarningSinkMayCallBackIntoTheCatalog) {
    write_jpeg(photos / "good.jpg", 8, 8);
    write_jpeg(photos / std::string("bad\xFF.jpg"), 8, 8);
    // The sink asks from another thread with a deadline: were it called under the catalog's lock,
    // the question would wait for that lock and the test fail instead of hanging.
    std::thread reader;
    bool answered = false;
    on_trigger([&] {
        auto done = std::make_shared<std::promise<void>>();
        auto answer = done->get_future();
        reader = std::thread([this, done] {
            (void)catalog->count_images();
            done->set_value();
        });
        answered = answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    });
    auto r = catalog->import_catalog_paths(photos, true);
    if (reader.joinable()) reader.join();
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_TRUE(answered);
    EXPECT_EQ(names(*r), std::set<std::string>{"good.jpg"});
    EXPECT_EQ(warnings.size(), 1u);
}

TEST_F(CatalogImport, FilesThatVanishDuringTheImportAreSkippedAndTheImportGoesOn) {
    const auto preview = jpeg_bytes(64, 48);
    write_text_file(photos / "pair.nef", "embedded:" + std::string(preview.begin(), preview.end()));
    write_jpeg(photos / "pair.jpg", 8, 8);
    const TriggeredFolder folder = jpegs_around_trigger(photos, 20, 1);
    ASSERT_FALSE(folder.before.empty());
    ASSERT_FALSE(folder.after.empty()) << "the file system lists the trigger after every file";
    // At the trigger the files listed after it are already in the candidate list: delete them then.
    on_trigger([&] {
        for (const auto& name : folder.after) fs::remove(photos / name);
    });
    auto r = catalog->import_catalog_paths(photos, true);
    ASSERT_TRUE(r) << r.error().display();

    std::set<std::string> expected(folder.before.begin(), folder.before.end());
    expected.insert({"pair.nef", "pair.jpg"});
    EXPECT_EQ(names(*r), expected);
    std::vector<std::string> expected_warnings;
    for (const auto& name : folder.after) {
        expected_warnings.push_back("Failed to import " + (photos / name).string() + ": No such file or directory");
    }
    std::vector<std::string> vanished;
    for (const auto& line : warnings) {
        if (!is_trigger_warning(line)) vanished.push_back(line);
    }
    EXPECT_EQ(vanished, expected_warnings);
    EXPECT_EQ(value_of(catalog->count_images()), expected.size());
    // The rows it added still get their thumbnails and their stack.
    for (const auto& e : *r) EXPECT_TRUE(value_of(catalog->load_thumbnail(e.image_id))) << e.file_name;
    const auto g = groups();
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].primary_image_id, static_cast<std::int64_t>(id_of(*r, "pair.nef")));
}

// Any other failure to read a file's facts ends the import; the rows before it stay, without
// thumbnails or stacks. (Permissions cannot make a file unreadable for root; a link loop can.)
TEST_F(CatalogImport, AFileWhoseFactsCannotBeReadEndsTheImportWithAnIoError) {
    write_text_file(photos / "pair.nef", "embedded:raw-preview");
    write_jpeg(photos / "pair.jpg", 8, 8);
    const TriggeredFolder folder = jpegs_around_trigger(photos, 20, 1);
    ASSERT_FALSE(folder.after.empty()) << "the file system lists the trigger after every file";
    const fs::path looped = photos / folder.after.front();
    on_trigger([&] {
        fs::remove(looped);
        fs::create_symlink(looped.filename(), looped);
    });
    auto r = catalog->import_catalog_paths(photos, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CatalogError::Kind::Io);
    EXPECT_EQ(r.error().display(), "IO error: Too many levels of symbolic links");

    auto side = side_connection(dir / "catalog.db");
    const std::int64_t rows = query_int(side, "SELECT COUNT(*) FROM images");
    EXPECT_GE(rows, static_cast<std::int64_t>(folder.before.size()));
    EXPECT_LE(rows, static_cast<std::int64_t>(folder.before.size()) + 2);  // the pair may come before the trigger
    EXPECT_EQ(query_int(side, "SELECT COUNT(*) FROM images WHERE file_name = '" + folder.after.front() + "'"), 0);
    EXPECT_EQ(query_int(side, "SELECT COUNT(*) FROM thumbnails"), 0);
    EXPECT_TRUE(groups().empty());
}

TEST_F(CatalogImport, AFolderThatCannotBeListedGivesNoFiles) {
    write_jpeg(dir / "real/a.jpg", 8, 8);
    fs::create_symlink(dir / "gone", dir / "dangling");
    fs::create_symlink(dir / "loop", dir / "loop");
    struct Case {
        const char* name;
        fs::path folder;
        bool recursive;
    };
    const std::vector<Case> cases = {
        {"dangling link, recursive", dir / "dangling", true},
        {"dangling link", dir / "dangling", false},
        {"link loop, recursive", dir / "loop", true},
        {"link loop", dir / "loop", false},
        {"a file, listed as a folder", dir / "real/a.jpg", false},
        {"below a file", dir / "real/a.jpg/sub", true},
    };
    for (const auto& c : cases) {
        auto r = catalog->import_catalog_paths(c.folder, c.recursive);
        ASSERT_TRUE(r) << c.name << ": " << r.error().display();
        EXPECT_TRUE(r->empty()) << c.name;
    }
    EXPECT_EQ(value_of(catalog->count_images()), 0u);
    EXPECT_TRUE(warnings.empty());
}

// Modification times before 1970 are stored as 0, and so are the capture times taken from them.
TEST_F(CatalogImport, FilesDatedBeforeTheEpochGetTimeZero) {
    write_jpeg(photos / "old.jpg", 8, 8);
    write_jpeg(photos / "just_before.jpg", 8, 8);
    set_mtime(photos / "old.jpg", -20LL * 365 * 86400);
    set_mtime(photos / "just_before.jpg", -1);
    struct stat st {};
    ASSERT_EQ(stat((photos / "old.jpg").c_str(), &st), 0);
    ASSERT_LT(st.st_mtime, 0);
    const auto entries = import(photos);
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& e : entries) {
        EXPECT_EQ(e.last_modified, 0) << e.file_name;
        EXPECT_EQ(e.capture_time, 0) << e.file_name;
        EXPECT_TRUE(e.capture_time_fallback) << e.file_name;
        EXPECT_GT(e.imported_at, 0) << e.file_name;
    }
}

TEST(CatalogThumbnail, DctScalingPicksTheSmallestSufficientScale) {
    struct Case {
        int w, h;
        bool dct;
        std::pair<std::uint32_t, std::uint32_t> decoded;
    };
    const std::vector<Case> cases = {
        {4000, 3000, true, {500, 375}}, {1000, 600, true, {250, 150}}, {1000, 600, false, {1000, 600}},
        {120, 90, true, {120, 90}},
    };
    for (const auto& c : cases) {
        const auto jpeg = jpeg_bytes(c.w, c.h);
        auto decoded = decode_jpeg_for_thumbnail(jpeg, c.dct);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(std::make_pair(decoded->width, decoded->height), c.decoded) << c.w << "x" << c.h;
        auto thumb = jpeg_thumbnail(jpeg, c.dct);
        ASSERT_TRUE(thumb);
        const auto fitted = fit_within(static_cast<std::uint32_t>(c.w), static_cast<std::uint32_t>(c.h));
        EXPECT_EQ(jpeg_size(*thumb), std::make_pair(static_cast<int>(fitted.first), static_cast<int>(fitted.second)));
    }
}

TEST(CatalogThumbnail, ImagesDeclaredAbove100MegapixelsGetNone) {
    auto jpeg = jpeg_bytes(16, 16);
    // Rewrite the frame header to declare 10001 x 10000 pixels.
    for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = 10000 >> 8;
            jpeg[i + 6] = 10000 & 0xFF;
            jpeg[i + 7] = 10001 >> 8;
            jpeg[i + 8] = 10001 & 0xFF;
            break;
        }
    }
    ASSERT_EQ(jpeg_size(jpeg), std::make_pair(10001, 10000));
    EXPECT_EQ(jpeg_thumbnail(jpeg), std::nullopt);
    EXPECT_EQ(decode_jpeg_for_thumbnail(jpeg, false), std::nullopt);
    EXPECT_EQ(jpeg_thumbnail(std::vector<std::uint8_t>{1, 2, 3}), std::nullopt);
}

// A textured frame in any TurboJPEG pixel format, so the decoder and the resample have detail to get wrong.
std::vector<std::uint8_t> textured_jpeg(int w, int h, int pixel_format, int subsamp = TJSAMP_420) {
    const int bpp = tjPixelSize[pixel_format];
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * bpp);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < bpp; ++c) {
                const int v = (x * 255 / std::max(1, w - 1) + ((x / 5 + y / 3 + c) % 3) * 60 + y % 7 * 9) % 256;
                px[(static_cast<std::size_t>(y) * w + x) * bpp + c] = static_cast<std::uint8_t>(v);
            }
        }
    }
    return compress_jpeg(px, w, h, pixel_format, subsamp, 90);
}

// What the DCT-scaled thumbnail must be: the scaled decode, area-resampled to the fitted size.
std::optional<std::vector<std::uint8_t>> thumbnail_via_full_buffers(const std::vector<std::uint8_t>& jpeg) {
    auto decoded = decode_jpeg_for_thumbnail(jpeg, true);
    if (!decoded) return std::nullopt;
    const auto [w, h] = jpeg_size(jpeg);
    const auto [tw, th] = fit_within(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    if (decoded->width == tw && decoded->height == th) return encode_jpeg(*decoded);
    return encode_jpeg(resize_area(*decoded, tw, th));
}

TEST(CatalogThumbnail, DctPathResamplesRowsExactlyAsTheWholeImageResample) {
    struct Case {
        int w, h, pixel_format, subsamp;
    };
    const std::vector<Case> cases = {
        {1000, 600, TJPF_RGB, TJSAMP_420},  // decoded at 1/4, shrunk
        {120, 90, TJPF_RGB, TJSAMP_420},    // grows
        {160, 120, TJPF_RGB, TJSAMP_444},   // already the fitted size
        {33, 700, TJPF_RGB, TJSAMP_420},    // tall sliver
        {701, 37, TJPF_RGB, TJSAMP_422},    // wide sliver
        {643, 481, TJPF_GRAY, TJSAMP_GRAY},
        {640, 480, TJPF_CMYK, TJSAMP_420},
    };
    for (const auto& c : cases) {
        const auto jpeg = textured_jpeg(c.w, c.h, c.pixel_format, c.subsamp);
        const auto expected = thumbnail_via_full_buffers(jpeg);
        ASSERT_TRUE(expected) << c.w << "x" << c.h;
        EXPECT_EQ(jpeg_thumbnail(jpeg, true), expected) << c.w << "x" << c.h << " format " << c.pixel_format;
    }
}

TEST(CatalogThumbnail, CmykInkTimesKeyBecomesRgb) {
    struct Case {
        std::uint8_t cmyk[4];
        int rgb[3];
    };
    const std::vector<Case> cases = {{{200, 100, 50, 255}, {200, 100, 50}}, {{200, 100, 50, 128}, {100, 50, 25}}};
    for (const auto& c : cases) {
        std::vector<std::uint8_t> px;
        for (int i = 0; i < 64 * 48; ++i) px.insert(px.end(), c.cmyk, c.cmyk + 4);
        const std::vector<std::uint8_t> jpeg = compress_jpeg(px, 64, 48, TJPF_CMYK, TJSAMP_444, 95);
        ASSERT_FALSE(jpeg.empty());
        for (bool dct : {true, false}) {
            auto thumb = jpeg_thumbnail(jpeg, dct);
            ASSERT_TRUE(thumb);
            tjhandle d = tjInitDecompress();
            std::vector<std::uint8_t> rgb(160 * 120 * 3);
            ASSERT_EQ(tjDecompress2(d, thumb->data(), thumb->size(), rgb.data(), 160, 0, 120, TJPF_RGB, 0), 0);
            tjDestroy(d);
            for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(rgb[(60 * 160 + 80) * 3 + ch], c.rgb[ch], 3) << ch << " dct " << dct;
        }
    }
}

// A truncated scan is a decoder warning and still gives a thumbnail; a broken marker after the scan
// is an error and gives none.
TEST(CatalogThumbnail, DecoderWarningsKeepTheImageErrorsDropIt) {
    const auto good = textured_jpeg(640, 480, TJPF_RGB);
    auto truncated = good;
    truncated.resize(good.size() / 2);
    auto broken = good;
    broken.resize(broken.size() - 2);  // the end-of-image marker, replaced by a table of impossible length
    broken.insert(broken.end(), {0xFF, 0xC4, 0x00, 0x01});
    struct Case {
        const char* name;
        const std::vector<std::uint8_t>* jpeg;
        bool thumbnail;
    };
    const std::vector<Case> cases = {{"truncated", &truncated, true}, {"broken marker", &broken, false}};
    for (const auto& c : cases) {
        for (bool dct : {true, false}) {
            const auto thumb = jpeg_thumbnail(*c.jpeg, dct);
            EXPECT_EQ(thumb.has_value(), c.thumbnail) << c.name << " dct " << dct;
            if (thumb) {
                EXPECT_EQ(jpeg_size(*thumb), std::make_pair(160, 120)) << c.name;
            }
            EXPECT_EQ(decode_jpeg_for_thumbnail(*c.jpeg, dct).has_value(), c.thumbnail) << c.name;
        }
    }
}

// Decoders are kept per thread between images: a failed image must not spoil the next one, and
// threads making thumbnails at once must not share one.
TEST(CatalogThumbnail, SameBytesOnEveryThreadAndAfterAFailure) {
    const std::vector<std::vector<std::uint8_t>> jpegs = {textured_jpeg(1000, 600, TJPF_RGB),
                                                          textured_jpeg(640, 480, TJPF_CMYK),
                                                          textured_jpeg(333, 777, TJPF_RGB, TJSAMP_444)};
    std::vector<std::optional<std::vector<std::uint8_t>>> reference(jpegs.size());
    std::thread([&] {
        for (std::size_t i = 0; i < jpegs.size(); ++i) reference[i] = jpeg_thumbnail(jpegs[i]);
    }).join();
    for (const auto& r : reference) ASSERT_TRUE(r);

    auto broken = jpegs[0];
    broken.resize(broken.size() - 2);
    broken.insert(broken.end(), {0xFF, 0xC4, 0x00, 0x01});
    auto truncated = jpegs[0];
    truncated.resize(truncated.size() / 3);
    EXPECT_FALSE(jpeg_thumbnail(broken));
    EXPECT_TRUE(jpeg_thumbnail(truncated));
    for (std::size_t i = 0; i < jpegs.size(); ++i) EXPECT_EQ(jpeg_thumbnail(jpegs[i]), reference[i]) << i;

    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 6; ++round) {
                const std::size_t i = (t + static_cast<std::size_t>(round)) % jpegs.size();
                if (jpeg_thumbnail(jpegs[i]) != reference[i]) ++mismatches[t];
                if (round == 2) (void)jpeg_thumbnail(broken);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches, std::vector<int>(mismatches.size(), 0));
}

TEST(CatalogThumbnail, AreaResampleAveragesAndKeepsFlatColour) {
    RgbImage src{4, 2, {}};
    // Left half black, right half white.
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) {
            for (int c = 0; c < 3; ++c) src.rgb.push_back(x < 2 ? 0 : 255);
        }
    }
    const auto half = resize_area(src, 2, 1);
    EXPECT_EQ(half.rgb, (std::vector<std::uint8_t>{0, 0, 0, 255, 255, 255}));
    const auto one = resize_area(src, 1, 1);
    EXPECT_EQ(one.rgb, (std::vector<std::uint8_t>{128, 128, 128}));
    RgbImage flat{3, 3, std::vector<std::uint8_t>(27, 77)};
    EXPECT_EQ(resize_area(flat, 7, 5).rgb, std::vector<std::uint8_t>(7 * 5 * 3, 77));
}

}  // namespace
}  // namespace corlith::catalog::testing
