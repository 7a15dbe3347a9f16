// Import runs over generated card trees with the real file operations and job store: the layout
// the template makes, the counts, item errors and their texts, cancellation part-way, a second run
// skipping what is there, two imports at once, the order that makes every imported file durable
// before it counts and verifies it from the medium, and runs killed mid-copy or stopped by a full
// disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "application/import/import_service.hpp"
#include "application/import/raw_jpeg_pairing.hpp"
#include "catalog/catalog_adapter.hpp"
#include "import_test_support.hpp"
#include "job_store/job_store_adapter.hpp"
#include "platform/fs_import_io.hpp"
#include "platform_test_support.hpp"

extern char** environ;

namespace corlith::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using errors::ImportIoError;
using errors::IoError;
using errors::JobId;
using errors::JobState;
using import::ImportService;
using import::ImportSummary;
using import::testing::RecordingCatalog;
using ports::ItemError;
using testing::read_file;
using testing::sha256_hex;
using testing::TempDir;
using testing::write_file;

constexpr year_month_day import_day = 2026y / December / 14;
constexpr const char* day_folder = "2026-12-14";

// The calls that order durability, in the order they happened.
class EventLog {
public:
    void add(std::string e) {
        std::lock_guard lock(m_);
        events_.push_back(std::move(e));
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(m_);
        return events_;
    }

private:
    mutable std::mutex m_;
    std::vector<std::string> events_;
};

// The real file operations with hooks where a test needs to step in.
class HookedIo final : public ports::ImportIoPort {
public:
    explicit HookedIo(std::shared_ptr<EventLog> log = std::make_shared<EventLog>()) : log(std::move(log)) {}

    ImportIoResult<std::vector<SourceFile>> check_source_volume(const fs::path& root) const override {
        return fs_.check_source_volume(root);
    }
    ImportIoResult<fs::path> import_temp_dir(const fs::path& root) const override { return fs_.import_temp_dir(root); }
    ImportIoResult<void> create_dir_all(const fs::path& p) const override { return fs_.create_dir_all(p); }
    bool path_exists(const fs::path& p) const override { return fs_.path_exists(p); }
    ImportIoResult<FileDigest> copy_with_hash(const fs::path& source, const fs::path& copy,
                                              const std::atomic<bool>& cancel) const override {
        if (before_copy) before_copy(source, copy);
        auto r = fs_.copy_with_hash(source, copy, cancel);
        log->add("copy " + copy.native());
        if (r && after_copy) after_copy(source, copy);
        return r;
    }
    ImportIoResult<FileDigest> hash_file(const fs::path& p) const override {
        log->add("hash " + p.native());
        if (before_hash) before_hash(p);
        return fs_.hash_file(p);
    }
    ImportIoResult<void> move_with_backup(const fs::path& from, const fs::path& to) const override {
        if (before_move) {
            if (auto injected = before_move(to)) return std::unexpected(*injected);
        }
        auto r = fs_.move_with_backup(from, to);
        if (r) log->add("move " + from.native() + " " + to.native());
        return r;
    }
    ImportIoResult<void> remove_path(const fs::path& p) const override { return fs_.remove_path(p); }
    ImportIoResult<void> flush(const std::vector<fs::path>& paths) const override {
        std::string e = "flush";
        for (const fs::path& p : paths) e += " " + p.native();
        log->add(e);
        return fs_.flush(paths);
    }

    std::function<void(const fs::path& source, const fs::path& copy)> before_copy;
    std::function<void(const fs::path& source, const fs::path& copy)> after_copy;
    std::function<void(const fs::path& copy)> before_hash;
    std::function<std::optional<ImportIoError>(const fs::path& destination)> before_move;
    std::shared_ptr<EventLog> log;

private:
    FsImportIo fs_;
};

// The job store on SQLite, each save noted in the event log with the progress it carries.
class LoggedStore final : public ports::JobStorePort {
public:
    LoggedStore(std::shared_ptr<ports::JobStorePort> store, std::shared_ptr<EventLog> log)
        : store_(std::move(store)), log_(std::move(log)) {}
    ports::JobStoreResult<void> save_job(const ports::JobRecord& r) override {
        log_->add("save " + std::to_string(r.progress.completed));
        if (saves_left && *saves_left == 0) return std::unexpected(errors::JobStoreError::database("Save failed: disk I/O error"));
        if (saves_left) --*saves_left;
        return store_->save_job(r);
    }
    // Saves that succeed before every later one fails; none: all succeed.
    std::optional<int> saves_left;
    ports::JobStoreResult<std::optional<ports::JobRecord>> load_job(JobId id) override { return store_->load_job(id); }
    ports::JobStoreResult<void> delete_job(JobId id) override { return store_->delete_job(id); }
    ports::JobStoreResult<std::vector<ports::JobRecord>> list_jobs() override { return store_->list_jobs(); }

private:
    std::shared_ptr<ports::JobStorePort> store_;
    std::shared_ptr<EventLog> log_;
};

std::shared_ptr<job_store::JobStoreAdapter> open_store(const fs::path& db) {
    auto store = job_store::JobStoreAdapter::open(db);
    if (!store) {
        ADD_FAILURE() << store.error();
        return nullptr;
    }
    return std::move(*store);
}

// Every regular file under the folder (the staging folder left out), relative path to content.
std::map<std::string, std::string> tree(const fs::path& folder) {
    std::map<std::string, std::string> out;
    if (!fs::exists(folder)) return out;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == ".import-temp") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) out[it->path().lexically_relative(folder).native()] = read_file(it->path());
    }
    return out;
}

std::map<std::string, std::string> hashes(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (auto& [rel, bytes] : tree(folder)) out[rel] = sha256_hex(bytes);
    return out;
}

// A pattern of bytes that differs along the file, so a copy cut short or misplaced shows.
std::string patterned(std::size_t n, char seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 131 + (i >> 12));
    return s;
}

bool staging_is_empty(const fs::path& root) {
    const fs::path staging = root / ".import-temp";
    return fs::is_directory(staging) && fs::is_empty(staging);
}

std::string error_text(const std::expected<ImportSummary, errors::ImportError>& r) {
    return r ? std::string("ok") : r.error().display();
}

struct ImportRunTest : ::testing::Test {
    TempDir dir;
    fs::path card = dir / "card";
    fs::path photos = dir / "photos";
    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
    std::shared_ptr<HookedIo> io = std::make_shared<HookedIo>(log);
    std::shared_ptr<RecordingCatalog> catalog = std::make_shared<RecordingCatalog>();
    std::shared_ptr<job_store::JobStoreAdapter> store = open_store(dir / "catalog.db");
    year_month_day today = import_day;
    ImportService service{io, catalog};

    std::shared_ptr<LoggedStore> logged = std::make_shared<LoggedStore>(store, log);

    void SetUp() override {
        service.with_job_store(logged);
        service.with_date_source([this] { return today; });
    }

    std::expected<ImportSummary, errors::ImportError> run(JobId id, std::string_view tmpl = "{date}/{base_name}.{ext}") {
        return service.run_import_job(id, {card, "Card"}, import::parse_destination_template(tmpl).value(), photos);
    }
    ports::JobRecord job(JobId id) { return service.import_job_state(id).value(); }
    ports::JobRecord row(JobId id) { return store->load_job(id).value().value(); }
    std::vector<SourceFile> listing() { return FsImportIo().check_source_volume(card).value(); }
};

// The layout and counts expected from a listing: every RAW or JPEG file whose rendered name is
// still free is copied there; the rest are skipped.
struct Expected {
    std::map<std::string, std::string> layout;
    std::uint64_t imported = 0, skipped = 0;
};

Expected expected_from(const std::vector<SourceFile>& files, const std::string& folder,
                       std::map<std::string, std::string> layout = {}) {
    Expected e{std::move(layout)};
    for (const SourceFile& f : files) {
        const std::string name = f.path.filename().native();
        const std::string dest = folder + "/" + name;
        if (import::classify_file_kind(name) == import::FileKind::Other || e.layout.contains(dest)) {
            ++e.skipped;
            continue;
        }
        e.layout[dest] = read_file(f.path);
        ++e.imported;
    }
    return e;
}

TEST_F(ImportRunTest, CardTreeLayoutCountsAndLaterRuns) {
    const std::vector<std::string> files = {
        "DCIM/100CANON/IMG_0001.CR3", "DCIM/100CANON/IMG_0001.JPG", "DCIM/100CANON/IMG_0002.CR3",
        "DCIM/100CANON/IMG_0002.JPG",
        "DCIM/101CANON/IMG_0002.JPG",  // the same name from another folder: whichever comes first wins
        "DCIM/101CANON/deep/er/IMG_0003.NEF", "DCIM/日本語の写真.jpg", "DCIM/Ελληνικά.NEF", "DCIM/עברית.jpeg",
        "DCIM/emoji 📷.JPG", "DCIM/IMG_0004.PNG", "DCIM/IMG_0001.xmp", ".hidden.txt", "MISC/clip.MOV",
    };
    for (const std::string& f : files) write_file(card / f, "bytes of " + f);
    fs::create_symlink("100CANON/IMG_0001.JPG", card / "DCIM/inner_link.JPG");
    write_file(dir / "elsewhere.JPG", "not on the card");
    fs::create_symlink("../../elsewhere.JPG", card / "DCIM/outer_link.JPG");
    const auto source_before = hashes(card);

    const std::vector<SourceFile> listed = listing();
    ASSERT_EQ(listed.size(), files.size() + 1);  // the inner link, not the outer one
    const Expected e = expected_from(listed, day_folder);

    const JobId id = service.create_import_job(99);
    auto first = run(id);
    ASSERT_TRUE(first) << error_text(first);
    EXPECT_EQ(*first, (ImportSummary{e.imported, e.skipped, 0, e.imported, false, true}));  // every image added
    EXPECT_EQ(e.imported, 10u);
    EXPECT_EQ(tree(photos), e.layout);
    EXPECT_TRUE(staging_is_empty(photos));
    EXPECT_EQ(catalog->imports, (std::vector<std::pair<fs::path, bool>>{{photos, true}}));
    EXPECT_EQ(catalog->groups.size(), 2u);  // IMG_0001 and IMG_0002 stacked

    const ports::JobRecord done = job(id);
    EXPECT_EQ(done.state, JobState::Completed);
    EXPECT_EQ(done.progress, (ports::JobProgress{listed.size(), listed.size(), listed.back().path.filename().native()}));
    EXPECT_TRUE(done.item_errors.empty());
    EXPECT_EQ(row(id), done);

    // The same day again, with one new shot on the card: only that one is copied.
    write_file(card / "DCIM/100CANON/IMG_0005.JPG", "new shot");
    const auto with_new = listing();
    auto second = run(service.create_import_job(0));
    ASSERT_TRUE(second) << error_text(second);
    EXPECT_EQ(*second, (ImportSummary{1, with_new.size() - 1, 0, 1, false, true}));
    Expected after = expected_from(with_new, day_folder);
    EXPECT_EQ(tree(photos), after.layout);

    // A day later the dated folder is new, so everything is copied again, into it.
    today = 2026y / December / 15;
    auto third = run(service.create_import_job(0));
    ASSERT_TRUE(third) << error_text(third);
    const Expected next_day = expected_from(with_new, "2026-12-15", after.layout);
    EXPECT_EQ(third->imported, 11u);
    EXPECT_EQ(tree(photos), next_day.layout);

    auto source_after = hashes(card);
    source_after.erase("DCIM/100CANON/IMG_0005.JPG");
    EXPECT_EQ(source_after, source_before);
}

TEST_F(ImportRunTest, ItemErrorsAreRecordedAndNothingHalfDoneIsKept) {
    for (const char* f : {"ok.jpg", "corrupt.jpg", "vanishing.jpg", "blocked.jpg", "refused.CR2", "IMG_\xff.jpg"})
        write_file(card / "DCIM" / f, std::string(100'000, 'x') + f);
    write_file(photos / "blocked", "a file where the folder would go");
    io->after_copy = [](const fs::path& source, const fs::path& copy) {
        // The copy is damaged on its way to the disk; the digest is the source's.
        if (source.filename() != "corrupt.jpg") return;
        const int fd = ::open(copy.c_str(), O_RDWR);
        char c = 0;
        ASSERT_EQ(::pread(fd, &c, 1, 5000), 1);
        c = static_cast<char>(c ^ 0x20);
        ASSERT_EQ(::pwrite(fd, &c, 1, 5000), 1);
        ::close(fd);
    };
    io->before_copy = [](const fs::path& source, const fs::path&) {
        if (source.filename() == "vanishing.jpg") fs::remove(source);
    };
    io->before_move = [](const fs::path& destination) -> std::optional<ImportIoError> {
        if (destination.filename() != "refused.CR2") return std::nullopt;
        return ImportIoError::io_error(IoError::from(std::make_error_code(std::errc::io_error)));
    };
    const std::vector<SourceFile> listed = listing();

    const JobId id = service.create_import_job(6);
    auto r = run(id, "{base_name}/{base_name}.{ext}");
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(*r, (ImportSummary{1, 0, 5, 1, false, true}));

    const std::map<std::string, std::string> texts = {
        {"DCIM/corrupt.jpg", "verified copy failed: hash/size mismatch"},
        {"DCIM/vanishing.jpg", "copy failed: io error: No such file or directory"},
        {"DCIM/blocked.jpg", "create dir failed: io error: Not a directory"},
        {"DCIM/refused.CR2", "register failed: io error: Input/output error"},
        {"DCIM/IMG_\xEF\xBF\xBD.jpg", "file name is not valid UTF-8"},
    };
    std::vector<ItemError> expected;
    for (const SourceFile& f : listed)
        if (texts.contains(f.relative_path)) expected.push_back({f.relative_path, texts.at(f.relative_path)});
    EXPECT_EQ(job(id).item_errors, expected);
    EXPECT_EQ(row(id).item_errors, expected);
    EXPECT_EQ(job(id).state, JobState::Completed);

    // Only the good copy has a final name; no staging folder is left behind.
    const std::map<std::string, std::string> layout = {{"blocked", "a file where the folder would go"},
                                                       {"ok/ok.jpg", std::string(100'000, 'x') + "ok.jpg"}};
    EXPECT_EQ(tree(photos), layout);
    EXPECT_TRUE(staging_is_empty(photos));
    EXPECT_EQ(read_file(card / "DCIM/corrupt.jpg"), std::string(100'000, 'x') + "corrupt.jpg");
}

// More files than one group holds: the groups are finished one after another while the next is
// copied, and the job still sees every outcome in listing order.
TEST_F(ImportRunTest, ManyFilesGoThroughSeveralGroupsInListingOrder) {
    for (int i = 0; i < 1'100; ++i) {
        std::string name = "IMG_" + std::to_string(i) + (i % 7 == 0 ? ".png" : ".JPG");
        if (i % 400 == 1) name = "IMG_\xfe" + std::to_string(i) + ".JPG";
        write_file(card / ("d" + std::to_string(i % 3)) / name, name);
    }
    const std::vector<SourceFile> listed = listing();
    std::vector<ItemError> expected_errors;
    std::uint64_t skipped = 0;
    for (const SourceFile& f : listed) {
        if (f.relative_path.find("\xEF\xBF\xBD") != std::string::npos)
            expected_errors.push_back({f.relative_path, "file name is not valid UTF-8"});
        else if (f.relative_path.ends_with(".png"))
            ++skipped;
    }
    const JobId id = service.create_import_job(0);
    auto r = run(id, "{base_name}.{ext}");
    ASSERT_TRUE(r) << error_text(r);
    const std::uint64_t imported = listed.size() - skipped - expected_errors.size();
    EXPECT_EQ(*r, (ImportSummary{imported, skipped, expected_errors.size(), imported, false, true}));
    EXPECT_EQ(job(id).item_errors, expected_errors);
    EXPECT_EQ(row(id), job(id));
    EXPECT_EQ(tree(photos).size(), r->imported);
    EXPECT_TRUE(staging_is_empty(photos));
    const auto events = log->events();
    const auto copy_flushes = std::count_if(events.begin(), events.end(), [](const std::string& e) {
        return e.starts_with("flush") && e.find("_partial") != std::string::npos;
    });
    EXPECT_GE(copy_flushes, 2);
}

TEST_F(ImportRunTest, ATemplateThatLeavesTheRootFailsEveryFileAndWritesNothingThere) {
    for (const char* f : {"a.jpg", "b.CR2", "c.NEF"}) write_file(card / f, f);
    write_file(card / "d.png", "skipped before any destination is looked at");
    const JobId id = service.create_import_job(4);
    auto r = run(id, "../{base_name}.{ext}");
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(*r, (ImportSummary{0, 1, 3, 0, false, false}));
    EXPECT_EQ(job(id).state, JobState::Completed);
    ASSERT_EQ(job(id).item_errors.size(), 3u);
    for (const ItemError& e : job(id).item_errors)
        EXPECT_EQ(e.message, "destination outside the destination root: ../" + e.item_id);
    for (const char* f : {"a.jpg", "b.CR2", "c.NEF"}) EXPECT_FALSE(fs::exists(dir / f));
    EXPECT_TRUE(catalog->imports.empty());

    auto absolute = run(service.create_import_job(4), (dir / "{base_name}.{ext}").native());
    ASSERT_TRUE(absolute) << error_text(absolute);
    EXPECT_EQ(absolute->failed, 3u);
    for (const char* f : {"a.jpg", "b.CR2", "c.NEF"}) EXPECT_FALSE(fs::exists(dir / f));
}

TEST_F(ImportRunTest, AnEmptyTemplatePointsAtTheRootItselfSoEverythingIsSkipped) {
    for (const char* f : {"a.jpg", "b.CR2"}) write_file(card / f, f);
    auto r = run(service.create_import_job(2), "");
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(*r, (ImportSummary{0, 2, 0, 0, false, false}));
    EXPECT_TRUE(catalog->imports.empty());
}

TEST_F(ImportRunTest, CancellingPartWayKeepsWhatWasMovedAndRemovesTheStaging) {
    for (int i = 0; i < 6; ++i) write_file(card / ("IMG_" + std::to_string(i) + ".JPG"), std::string(70'000, static_cast<char>('a' + i)));
    const JobId id = service.create_import_job(6);
    int copies = 0;
    io->before_copy = [&](const fs::path&, const fs::path&) {
        if (++copies == 3) {
            ASSERT_TRUE(service.cancel_import(id));
        }
    };
    auto r = run(id);
    ASSERT_TRUE(r) << error_text(r);
    // The third copy stops at its first block and is counted nowhere.
    EXPECT_EQ(*r, (ImportSummary{2, 0, 0, 0, true, true}));
    EXPECT_EQ(job(id).state, JobState::Cancelled);
    EXPECT_EQ(row(id).state, JobState::Cancelled);
    EXPECT_EQ(tree(photos).size(), 2u);
    EXPECT_TRUE(staging_is_empty(photos));
    EXPECT_TRUE(catalog->imports.empty());
}

// Another run that starts and ends meanwhile does not take the first run's cancel flag with it.
TEST_F(ImportRunTest, EachRunHasItsOwnCancelFlag) {
    for (int i = 0; i < 4; ++i) write_file(card / ("A_" + std::to_string(i) + ".JPG"), "a");
    write_file(dir / "card2" / "B_0.JPG", "b");
    const JobId a = service.create_import_job(4);
    const JobId b = service.create_import_job(1);
    int copies_of_a = 0;
    std::optional<std::expected<ImportSummary, errors::ImportError>> other;
    io->before_copy = [&](const fs::path& source, const fs::path&) {
        if (source.parent_path() != card || ++copies_of_a != 2) return;
        other = service.run_import_job(b, {dir / "card2", "Card 2"},
                                       import::parse_destination_template("{base_name}.{ext}").value(), dir / "other");
        ASSERT_TRUE(service.cancel_import(a));
    };
    auto r = run(a);
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(*r, (ImportSummary{1, 0, 0, 0, true, true}));
    ASSERT_TRUE(other.has_value());
    ASSERT_TRUE(*other) << error_text(*other);
    EXPECT_EQ(**other, (ImportSummary{1, 0, 0, 1, false, true}));
    EXPECT_EQ(job(a).state, JobState::Cancelled);
    EXPECT_EQ(job(b).state, JobState::Completed);
}

// Two cards imported into one destination at once: each job stages under its own name, so neither
// damages the other's copies. A second import of a card that is being imported, however its path
// is written, and a second run of a running job, are refused.
TEST_F(ImportRunTest, TwoImportsAtOnceStageApartAndASecondRunOfTheSameSourceIsRefused) {
    for (int i = 0; i < 4; ++i) {
        write_file(card / ("A_" + std::to_string(i) + ".JPG"), patterned(80'000, static_cast<char>('a' + i)));
        write_file(dir / "card2" / ("B_" + std::to_string(i) + ".JPG"), patterned(90'000, static_cast<char>('p' + i)));
    }
    const import::DestinationTemplate tmpl = import::parse_destination_template("{base_name}.{ext}").value();
    const JobId a = service.create_import_job(4);
    const JobId b = service.create_import_job(4);
    const JobId same_card = service.create_import_job(4);
    int copies_of_a = 0;
    std::optional<std::expected<ImportSummary, errors::ImportError>> other, again, same_job;
    io->before_copy = [&](const fs::path& source, const fs::path&) {
        if (source.parent_path() != card || ++copies_of_a != 3) return;
        other = service.run_import_job(b, {dir / "card2", "Card 2"}, tmpl, photos);
        again = service.run_import_job(same_card, {dir / "." / "card" / "", "Card again"}, tmpl, dir / "elsewhere");
        same_job = service.run_import_job(a, {card, "Card"}, tmpl, photos);
    };
    auto r = run(a, "{base_name}.{ext}");
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(*r, (ImportSummary{4, 0, 0, 4, false, true}));  // the other card's are registered already
    ASSERT_TRUE(other && *other) << (other ? error_text(*other) : "not run");
    EXPECT_EQ(**other, (ImportSummary{4, 0, 0, 4, false, true}));
    EXPECT_TRUE(job(a).item_errors.empty());
    EXPECT_TRUE(job(b).item_errors.empty());
    EXPECT_EQ(hashes(photos).size(), 8u);
    for (const auto& [rel, bytes] : tree(photos)) {
        const fs::path from = rel.starts_with("A_") ? card / rel : dir / "card2" / rel;
        EXPECT_EQ(bytes, read_file(from)) << rel;
    }
    for (const std::string& e : log->events()) {
        if (!e.starts_with("copy ")) continue;
        const fs::path copy = e.substr(5);
        EXPECT_TRUE(copy.parent_path() == photos / ".import-temp" / ("job_" + std::to_string(a)) ||
                    copy.parent_path() == photos / ".import-temp" / ("job_" + std::to_string(b)))
            << copy;
    }
    EXPECT_TRUE(staging_is_empty(photos));

    ASSERT_TRUE(again.has_value());
    const std::string refusal = "an import from this source is already running: " + (dir / "." / "card" / "").native();
    EXPECT_EQ(error_text(*again), refusal);
    EXPECT_EQ(again->error().kind, errors::ImportError::Kind::Refused);
    EXPECT_EQ(job(same_card).state, JobState::Failed);  // not left queued
    EXPECT_EQ(job(same_card).progress.message, refusal);
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
    ASSERT_TRUE(same_job.has_value());
    EXPECT_EQ(error_text(*same_job), "this import job is already running");
    EXPECT_EQ(job(a).state, JobState::Completed);

    // Once the first has ended, the card can be imported again.
    auto later = service.run_import_job(service.create_import_job(4), {card, "Card"}, tmpl, dir / "elsewhere");
    ASSERT_TRUE(later) << error_text(later);
    EXPECT_EQ(later->imported, 4u);
}

TEST_F(ImportRunTest, AFileThatTakesTheNameMeanwhileIsNeverReplaced) {
    write_file(card / "a.jpg", "from the card");
    write_file(card / "b.jpg", "from the card too");
    io->before_move = [&](const fs::path& destination) -> std::optional<ImportIoError> {
        if (destination.filename() == "a.jpg") write_file(destination, "written meanwhile");
        return std::nullopt;
    };
    const JobId id = service.create_import_job(2);
    auto r = run(id, "{base_name}.{ext}");
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(*r, (ImportSummary{1, 1, 0, 2, false, true}));  // the file in the way is registered too
    EXPECT_TRUE(job(id).item_errors.empty());
    EXPECT_EQ(read_file(photos / "a.jpg"), "written meanwhile");
    EXPECT_EQ(read_file(photos / "b.jpg"), "from the card too");
    EXPECT_TRUE(staging_is_empty(photos));
}

// Every copy is flushed before it is hashed and moved, its folder after the move, and the job is
// saved only then: a stored count never includes a file that is not on the disk yet.
TEST_F(ImportRunTest, EachFileIsDurableBeforeItCounts) {
    for (int i = 0; i < 7; ++i) write_file(card / ("d" + std::to_string(i % 2)) / ("IMG_" + std::to_string(i) + ".CR3"), "raw");
    const JobId id = service.create_import_job(7);
    ASSERT_TRUE(run(id));
    const std::vector<std::string> ev = log->events();
    const auto at = [&](const std::string& prefix, std::size_t from = 0) {
        for (std::size_t i = from; i < ev.size(); ++i)
            if (ev[i].starts_with(prefix)) return i;
        return ev.size();
    };
    const auto flush_with = [&](const std::string& path, std::size_t from) {
        for (std::size_t i = from; i < ev.size(); ++i)
            if (ev[i].starts_with("flush") && (ev[i] + " ").find(" " + path + " ") != std::string::npos) return i;
        return ev.size();
    };
    std::size_t moves = 0;
    for (std::size_t i = 0; i < ev.size(); ++i) {
        if (!ev[i].starts_with("move ")) continue;
        ++moves;
        const std::string partial = ev[i].substr(5, ev[i].find(' ', 5) - 5);
        const fs::path destination = ev[i].substr(ev[i].find(' ', 5) + 1);
        const std::size_t copied = at("copy " + partial);
        const std::size_t flushed = flush_with(partial, copied);
        const std::size_t hashed = at("hash " + partial, copied);
        EXPECT_LT(flushed, hashed) << partial;
        EXPECT_LT(hashed, i) << partial;
        const std::size_t folder_flushed = flush_with(destination.parent_path().native(), i);
        const std::size_t saved = at("save ", i);
        EXPECT_LT(folder_flushed, saved) << destination;
        EXPECT_LT(saved, ev.size()) << destination;
    }
    EXPECT_EQ(moves, 7u);
}

// The verify reads what the medium holds: through the file operations' system calls, each copy is
// flushed, then dropped from the page cache, and only then read back.
TEST_F(ImportRunTest, EachCopyIsFlushedThenDroppedFromTheCacheThenReadBack) {
    const std::vector<std::string> names = {"a.JPG", "b.CR2", "c.NEF", "d.jpg", "e.JPG"};
    for (std::size_t i = 0; i < names.size(); ++i) write_file(card / names[i], patterned(40'000 + i * 70'000, 'k'));
    auto calls = std::make_shared<testing::RecordingCalls>();
    ImportService recorded(std::make_shared<FsImportIo>(calls), catalog);
    recorded.with_date_source([] { return import_day; });
    const JobId id = recorded.create_import_job(names.size());
    const import::DestinationTemplate tmpl = import::parse_destination_template("{date}/{base_name}.{ext}").value();
    auto r = recorded.run_import_job(id, {card, "Card"}, tmpl, photos);
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(*r, (ImportSummary{5, 0, 0, 5, false, true}));
    for (std::size_t i = 0; i < names.size(); ++i) {
        const fs::path partial =
            photos / ".import-temp" / ("job_" + std::to_string(id)) / ("item_" + std::to_string(i) + "_partial");
        EXPECT_EQ(calls->ops_on(partial), (std::vector<std::string>{"fdatasync", "drop", "read"})) << partial;
    }
    EXPECT_EQ(calls->ops_on(photos / day_folder), std::vector<std::string>{"fsync"});
}

// A command-line tool run quietly; false when it cannot be run or fails.
bool run_tool(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An ext4 file system in an image file, mounted through a loop device while it lives, so that a
// test can change a file on the medium behind the mounted file system's page cache. It takes the
// superuser, a loop device and mkfs.ext4; `why_not` says what was missing.
class LoopExt4 {
public:
    static constexpr off_t block = 4096;

    explicit LoopExt4(const fs::path& dir) : image_(dir / "ext4.img"), root_(dir / "mnt") {
        if (::geteuid() != 0) {
            why_not_ = "mounting takes the superuser";
            return;
        }
        fs::create_directories(root_);
        std::ofstream(image_).close();
        fs::resize_file(image_, 64u << 20);
        if (!run_tool({"mkfs.ext4", "-q", "-F", "-b", std::to_string(block), image_.native()})) {
            why_not_ = "mkfs.ext4 is missing or failed";
            return;
        }
        if (!run_tool({"mount", "-o", "loop", image_.native(), root_.native()})) {
            why_not_ = "no loop device could be mounted";
            return;
        }
        mounted_ = true;
    }
    ~LoopExt4() {
        if (mounted_ && !run_tool({"umount", root_.native()})) ADD_FAILURE() << "could not unmount " << root_;
    }
    LoopExt4(const LoopExt4&) = delete;
    LoopExt4& operator=(const LoopExt4&) = delete;

    const std::string& why_not() const { return why_not_; }
    const fs::path& root() const { return root_; }

    // Flips one byte of the file's data where the medium holds it, by writing the image file.
    void flip_on_medium(const fs::path& file, off_t offset) const {
        const int fd = ::open(file.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        int where = static_cast<int>(offset / block);
        const int mapped = ::ioctl(fd, FIBMAP, &where);
        ::close(fd);
        ASSERT_EQ(mapped, 0) << "FIBMAP: " << std::strerror(errno);
        ASSERT_GT(where, 0) << "the block is not on the medium yet";
        const int img = ::open(image_.c_str(), O_RDWR);
        ASSERT_GE(img, 0);
        const off_t at = static_cast<off_t>(where) * block + offset % block;
        char c = 0;
        ASSERT_EQ(::pread(img, &c, 1, at), 1);
        c = static_cast<char>(c ^ 0x01);
        ASSERT_EQ(::pwrite(img, &c, 1, at), 1);
        ASSERT_EQ(::fdatasync(img), 0);
        ::close(img);
    }

private:
    fs::path image_;
    fs::path root_;
    std::string why_not_;
    bool mounted_ = false;
};

// A copy damaged on the medium after its flush (one byte flipped in the loop device's image, where
// the mounted file system's cache does not see it) fails the verify: the hash is of what the medium
// holds, not of the pages the copy filled. The other photo is imported whole.
TEST_F(ImportRunTest, ACopyChangedOnTheMediumAfterItsFlushFailsTheVerify) {
    LoopExt4 disk(dir.path());
    if (!disk.why_not().empty()) GTEST_SKIP() << disk.why_not();
    write_file(card / "damaged.CR2", patterned(300'000, 'd'));
    write_file(card / "whole.JPG", patterned(200'000, 'w'));
    io->before_hash = [&](const fs::path& copy) {
        if (fs::file_size(copy) == 300'000) disk.flip_on_medium(copy, 150'000);  // the copy of damaged.CR2
    };
    const fs::path into = disk.root() / "photos";
    const JobId id = service.create_import_job(2);
    const import::DestinationTemplate tmpl = import::parse_destination_template("{base_name}.{ext}").value();
    auto r = service.run_import_job(id, {card, "Card"}, tmpl, into);
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(*r, (ImportSummary{1, 0, 1, 1, false, true}));
    EXPECT_EQ(job(id).item_errors,
              (std::vector<ItemError>{{"damaged.CR2", "verified copy failed: hash/size mismatch"}}));
    EXPECT_EQ(tree(into), (std::map<std::string, std::string>{{"whole.JPG", read_file(card / "whole.JPG")}}));
    EXPECT_TRUE(staging_is_empty(into));
}

TEST_F(ImportRunTest, TheCatalogStacksTheRawFileWithItsJpeg) {
    for (const char* f : {"a.jpg", "a.CR2", "b.png", ".hidden.txt"}) write_file(card / f, f);
    auto real_catalog = catalog::CatalogAdapter::open(dir / "catalog.db", {nullptr, [](std::string_view) {}});
    ASSERT_TRUE(real_catalog) << real_catalog.error().display();
    std::shared_ptr<catalog::CatalogAdapter> cat = std::move(*real_catalog);
    ImportService with_catalog(io, cat);
    const JobId id = with_catalog.create_import_job(4);
    auto r = with_catalog.run_import_job(id, {card, "Card"},
                                         import::parse_destination_template("{date}/{base_name}.{ext}").value(), photos);
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(*r, (ImportSummary{2, 2, 0, 2, false, true}));  // both images, stacked or not
    auto groups = cat->list_group_ids().value();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(cat->load_catalog_entry(groups[0].primary_image_id).value()->file_name, "a.CR2");
    ASSERT_EQ(groups[0].member_image_ids.size(), 1u);
    EXPECT_EQ(cat->load_catalog_entry(groups[0].member_image_ids[0]).value()->file_name, "a.jpg");
}

// A run that ends with an error, wherever it comes from, ends its job as failed with the error's
// text: no job is left running (a running import blocks Clear Catalog for the whole session).
TEST_F(ImportRunTest, EveryRunThatEndsWithAnErrorFailsItsJob) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string error;
        bool stored = true;  // the job store still takes saves
    };
    const std::vector<Case> cases = {
        {"source missing", [&] { fs::remove_all(card); },
         "import io error: io error: source volume not found: " + card.native()},
        {"registration", [&] { catalog->import_error = ports::CatalogError::database("database is locked"); },
         "catalog error: Database error: database is locked"},
        {"stacking", [&] { catalog->group_error = ports::CatalogError::database("UNIQUE constraint failed"); },
         "catalog error: Database error: UNIQUE constraint failed"},
        {"a save", [&] { logged->saves_left = 2; },
         "job error: job persistence error: database error: Save failed: disk I/O error", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(photos);
        for (const char* f : {"a.jpg", "a.CR2", "b.jpg"}) write_file(card / f, f);
        catalog->import_error.reset();
        catalog->group_error.reset();
        logged->saves_left.reset();
        c.arrange();
        const JobId id = service.create_import_job(3);
        EXPECT_EQ(error_text(run(id)), c.error);
        const ports::JobRecord failed = job(id);
        EXPECT_EQ(failed.state, JobState::Failed);
        EXPECT_EQ(failed.progress.message, c.error);
        if (c.stored) {
            EXPECT_EQ(row(id), failed);
        }
        EXPECT_EQ(service.registry().diagnostics().active, 0u);
    }
}

// A job the process left running (killed mid-import, restored paused) runs again under its own id:
// the listing and the job's count start again from the first file.
TEST_F(ImportRunTest, AJobLeftByAKilledProcessRunsAgainUnderItsOwnId) {
    for (const char* f : {"a.jpg", "b.CR2", "c.jpg"}) write_file(card / f, f);
    ports::JobRecord left;
    left.id = 7;
    left.kind = "import";
    left.state = JobState::Running;
    left.progress = {2, 3, "b.CR2"};
    left.item_errors = {{"b.CR2", "copy failed: io error: Input/output error"}};
    ASSERT_TRUE(store->save_job(left));
    write_file(photos / day_folder / "a.jpg", "a.jpg");  // what the killed run had moved into place

    ImportService next(io, catalog, std::make_shared<jobs::JobIdAllocator>(store->largest_job_id().value()));
    next.with_job_store(store).with_date_source([] { return import_day; });
    ASSERT_EQ(next.restore_import_jobs().value(), 1u);
    auto r = next.run_import_job(7, {card, "Card"}, import::parse_destination_template("{date}/{base_name}.{ext}").value(),
                                 photos);
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(*r, (ImportSummary{2, 1, 0, 3, false, true}));
    const ports::JobRecord done = next.import_job_state(7).value();
    EXPECT_EQ(done.state, JobState::Completed);
    EXPECT_EQ(done.progress.completed, 3u);
    EXPECT_EQ(done.progress.total, 3u);
    EXPECT_TRUE(done.item_errors.empty());  // the earlier run's outcome, superseded
    EXPECT_EQ(store->load_job(7).value(), done);
}

// A run whose files are all at their destination already still registers the destination: an
// earlier run may have ended before it did, and registration completes what it left.
TEST_F(ImportRunTest, ARunThatFindsEverythingInPlaceRegistersItAgain) {
    for (const char* f : {"a.jpg", "a.CR2"}) write_file(card / f, f);
    catalog->import_error = ports::CatalogError::database("database is locked");
    ASSERT_FALSE(run(service.create_import_job(2)));
    catalog->import_error.reset();
    auto r = run(service.create_import_job(2));
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(*r, (ImportSummary{0, 2, 0, 2, false, false}));
    EXPECT_EQ(catalog->imports, (std::vector<std::pair<fs::path, bool>>{{photos, true}, {photos, true}}));
}

// The staging folder is deleted with everything in it when a run is cancelled, so no template may
// put a photo there, under any spelling.
TEST_F(ImportRunTest, TemplatesIntoTheStagingFolderAreRefused) {
    for (const char* f : {"a.jpg", "b.CR2"}) write_file(card / f, f);
    const std::vector<std::string> templates = {
        ".import-temp/{base_name}.{ext}", "./.import-temp/{date}/{base_name}.{ext}",
        "x/../.import-temp/{base_name}.{ext}", ".Import-Temp/{base_name}.{ext}", ".import-temp",
        ".import-temp/",
    };
    for (const std::string& t : templates) {
        SCOPED_TRACE(t);
        const JobId id = service.create_import_job(2);
        auto r = run(id, t);
        ASSERT_TRUE(r) << error_text(r);
        EXPECT_EQ(*r, (ImportSummary{0, 0, 2, 0, false, false}));
        const auto errors = job(id).item_errors;
        ASSERT_EQ(errors.size(), 2u);
        for (const ItemError& e : errors) EXPECT_TRUE(e.message.starts_with("destination inside the staging folder: ")) << e.message;
        EXPECT_TRUE(staging_is_empty(photos));
        EXPECT_TRUE(tree(photos).empty());
    }
    // A folder whose name only begins like it is an ordinary folder.
    auto r = run(service.create_import_job(2), ".import-temporary/{base_name}.{ext}");
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(r->imported, 2u);
}

// A folder of the card that cannot be read is one item error; everything else is imported.
TEST_F(ImportRunTest, AnUnreadableFolderIsAnItemErrorAndTheRestIsImported) {
    for (const char* f : {"DCIM/100/a.jpg", "DCIM/locked/b.jpg", "DCIM/locked/c.CR2", "DCIM/z.jpg"}) write_file(card / f, f);
    fs::permissions(card / "DCIM/locked", fs::perms::none);
    const JobId id = service.create_import_job(4);
    std::expected<ImportSummary, errors::ImportError> r;
    {
        testing::PermissionsBind bind;
        ASSERT_TRUE(bind.binding());
        r = run(id, "{base_name}.{ext}");
    }
    fs::permissions(card / "DCIM/locked", fs::perms::owner_all);
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(*r, (ImportSummary{2, 0, 1, 2, false, true}));
    EXPECT_EQ(job(id).state, JobState::Completed);
    EXPECT_EQ(job(id).item_errors,
              (std::vector<ItemError>{{"DCIM/locked", "folder not readable: io error: Permission denied"}}));
    EXPECT_EQ(tree(photos), (std::map<std::string, std::string>{{"a.jpg", "DCIM/100/a.jpg"}, {"z.jpg", "DCIM/z.jpg"}}));
}

// A RAW file, its DNG and the JPEG of one shot become one stack in the catalog, and the run
// completes. The destination reached again through a link registers nothing twice.
TEST_F(ImportRunTest, ARawItsDngAndTheirJpegMakeOneStack) {
    for (const char* f : {"a.CR2", "a.DNG", "a.JPG"}) write_file(card / f, f);
    auto real_catalog = catalog::CatalogAdapter::open(dir / "catalog.db", {nullptr, [](std::string_view) {}});
    ASSERT_TRUE(real_catalog) << real_catalog.error().display();
    std::shared_ptr<catalog::CatalogAdapter> cat = std::move(*real_catalog);
    ImportService with_catalog(io, cat);
    with_catalog.with_job_store(store);
    const import::DestinationTemplate tmpl = import::parse_destination_template("{base_name}.{ext}").value();
    const JobId id = with_catalog.create_import_job(3);
    auto r = with_catalog.run_import_job(id, {card, "Card"}, tmpl, photos);
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(*r, (ImportSummary{3, 0, 0, 3, false, true}));
    EXPECT_EQ(with_catalog.import_job_state(id)->state, JobState::Completed);
    const auto groups = cat->list_group_ids().value();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].member_image_ids.size(), 2u);
    const std::string primary = cat->load_catalog_entry(groups[0].primary_image_id).value()->file_name;
    EXPECT_TRUE(primary == "a.CR2" || primary == "a.DNG") << primary;

    fs::create_directory_symlink(photos, dir / "photos-link");
    write_file(card / "b.JPG", "b");
    auto again = with_catalog.run_import_job(with_catalog.create_import_job(4), {card, "Card"}, tmpl, dir / "photos-link");
    ASSERT_TRUE(again) << error_text(again);
    EXPECT_EQ(again->imported, 1u);
    EXPECT_EQ(cat->count_images().value(), 4u);
    const std::vector<ports::CatalogEntry> entries = cat->search_catalog_entries({}).value();
    for (const auto& e : entries) EXPECT_EQ(e.file_path.parent_path(), photos) << e.file_path;
}

std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

// The process is killed while it copies the large file. No partial file ever has a final name, the
// card is untouched, and the job, restored from the store, runs again to the end without duplicates.
TEST_F(ImportRunTest, AnImportKilledMidCopyCompletesOnTheNextRun) {
    write_file(card / "DCIM/a.JPG", patterned(300'000, 'a'));
    write_file(card / "DCIM/b.CR2", patterned(24u << 20, 'b'));
    write_file(card / "DCIM/c.JPG", patterned(200'000, 'c'));
    const auto source_before = hashes(card);

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        auto child_store = job_store::JobStoreAdapter::open(dir / "catalog.db");
        if (!child_store) ::_exit(3);
        std::shared_ptr<job_store::JobStoreAdapter> s = std::move(*child_store);
        auto child_io = std::make_shared<HookedIo>();
        child_io->before_copy = [&](const fs::path& source, const fs::path& copy) {
            if (source.filename() != "b.CR2") return;
            const std::string line = copy.native() + "\n";
            if (::write(pipe_fds[1], line.data(), line.size()) < 0) ::_exit(4);
        };
        ImportService child_service(child_io, std::make_shared<RecordingCatalog>(),
                                    std::make_shared<jobs::JobIdAllocator>(s->largest_job_id().value_or(0)));
        child_service.with_job_store(s).with_date_source([] { return import_day; });
        const JobId id = child_service.create_import_job(3);
        (void)child_service.run_import_job(id, {card, "Card"},
                                           import::parse_destination_template("{date}/{base_name}.{ext}").value(), photos);
        ::_exit(5);  // not reached when the kill comes in time
    }
    ::close(pipe_fds[1]);
    std::string partial;
    for (char c; partial.empty() || partial.back() != '\n';) {
        if (::read(pipe_fds[0], &c, 1) != 1) break;
        partial.push_back(c);
    }
    ASSERT_FALSE(partial.empty()) << "the child never started the large copy";
    partial.pop_back();
    struct stat st {};
    for (auto until = steady_clock::now() + seconds(20); steady_clock::now() < until;)
        if (::stat(partial.c_str(), &st) == 0 && st.st_size > 0) break;
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(pipe_fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

    ASSERT_EQ(::stat(partial.c_str(), &st), 0);
    EXPECT_LT(static_cast<std::uint64_t>(st.st_size), 24u << 20) << "killed after the copy had ended";
    // Whatever has a final name is whole.
    for (const auto& [rel, bytes] : tree(photos))
        EXPECT_EQ(sha256_hex(bytes), source_before.at("DCIM/" + fs::path(rel).filename().native())) << rel;
    EXPECT_FALSE(fs::exists(photos / day_folder / "b.CR2"));
    EXPECT_EQ(hashes(card), source_before);

    // The next start: the job comes back paused and is run again.
    ImportService next(io, catalog, std::make_shared<jobs::JobIdAllocator>(store->largest_job_id().value()));
    next.with_job_store(store).with_date_source([] { return import_day; });
    ASSERT_EQ(next.restore_import_jobs().value(), 1u);
    const JobId id = next.list_import_jobs().at(0).id;
    EXPECT_EQ(next.import_job_state(id)->state, JobState::Paused);
    auto r = next.run_import_job(id, {card, "Card"}, import::parse_destination_template("{date}/{base_name}.{ext}").value(),
                                 photos);
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(r->failed, 0u);
    EXPECT_EQ(r->imported + r->skipped, 3u);
    std::map<std::string, std::string> expected;
    for (const char* f : {"a.JPG", "b.CR2", "c.JPG"})
        expected[std::string(day_folder) + "/" + f] = source_before.at(std::string("DCIM/") + f);
    EXPECT_EQ(hashes(photos), expected);
    EXPECT_TRUE(staging_is_empty(photos));
    EXPECT_EQ(store->load_job(id).value()->state, JobState::Completed);
    EXPECT_EQ(hashes(card), source_before);
}

// A copy that runs into the file-size limit (as a full disk would stop it) is an item error; the
// other files are imported and nothing is lost.
TEST_F(ImportRunTest, AWriteThatFailsForSpaceIsAnItemError) {
    write_file(card / "small1.jpg", patterned(20'000, '1'));
    write_file(card / "big.CR2", patterned(3u << 20, 'B'));
    write_file(card / "small2.jpg", patterned(30'000, '2'));
    const auto source_before = hashes(card);

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1u << 20, 1u << 20};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
        ImportService child_service(std::make_shared<FsImportIo>(), std::make_shared<RecordingCatalog>());
        const JobId id = child_service.create_import_job(3);
        auto r = child_service.run_import_job(id, {card, "Card"},
                                              import::parse_destination_template("{base_name}.{ext}").value(), photos);
        std::string out = error_text(r);
        if (r) {
            out = std::to_string(r->imported) + " " + std::to_string(r->skipped) + " " + std::to_string(r->failed);
            const ports::JobRecord job = child_service.import_job_state(id).value();
            for (const ItemError& e : job.item_errors)
                out += "\n" + e.item_id + ": " + e.message;
        }
        ::_exit(::write(pipe_fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 4);
    }
    ::close(pipe_fds[1]);
    const std::string report = read_all(pipe_fds[0]);
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    EXPECT_EQ(report, "2 0 1\nbig.CR2: copy failed: io error: File too large");
    const std::map<std::string, std::string> expected = {{"small1.jpg", read_file(card / "small1.jpg")},
                                                         {"small2.jpg", read_file(card / "small2.jpg")}};
    EXPECT_EQ(tree(photos), expected);
    EXPECT_TRUE(staging_is_empty(photos));
    EXPECT_EQ(hashes(card), source_before);
}

}  // namespace
}  // namespace corlith::platform
