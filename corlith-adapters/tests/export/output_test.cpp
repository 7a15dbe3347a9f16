/*
 * Exports small generated images into a temporary folder and checks what the file system then
 * holds: the name, the content, and that nothing else was left behind. Most tests build a picture
 * and an ExportOptions, pass both to ExportAdapter, and compare the outcome or the error's display
 * text with a listing of the folder. The others call the export_file helpers for atomic writing,
 * temporary names and cleanup directly. The tests lean on real process state, such as pids,
 * threads, a forked child and the file size limit, so they need a POSIX system. Whatever a test
 * changes for the whole process has to be put back before the next one runs.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <latch>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "domain/name_template/name_template.hpp"
#include "export/export_adapter.hpp"
#include "export/output_file.hpp"
#include "temp_folder.hpp"

namespace corlith::adapters {
namespace {

namespace fs = std::filesystem;
using ports::CollisionPolicy;
using ports::ExportFormat;
using ports::ExportOutcome;
using ports::Rgba8Image;

// 4 by 3 pixels of four bytes make 48 bytes; the last is 47 * 5 = 235, so no value wraps.
Rgba8Image small_image() {
    Rgba8Image img{std::vector<std::uint8_t>(4 * 3 * 4), 4, 3};
    for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<std::uint8_t>(i * 5);
    return img;
}

// An empty templ is a case of its own, "no template", and differs from a blank string. Overwrite
// is the default policy, so a test that cares about collisions has to name another.
ports::ExportOptions options(ExportFormat format, std::optional<std::string> templ = "{image_name}",
                             CollisionPolicy policy = CollisionPolicy::Overwrite) {
    ports::ExportOptions o;
    o.filename_template = std::move(templ);
    o.format = format;
    o.quality = 90;
    o.collision_policy = policy;
    return o;
}

// Builds the expected text for {date} from the local calendar day, with the same format_date the
// templates have at hand. tm counts years from 1900 and months from 0, so tm_year 125 with tm_mon
// 0 is January 2025.
std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return name_template::format_date(std::chrono::year_month_day{
        std::chrono::year{tm.tm_year + 1900}, std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)},
        std::chrono::day{static_cast<unsigned>(tm.tm_mday)}});
}

class ExportOutput : public testing::TempFolder {
protected:
    const ExportAdapter adapter;
};

TEST_F(ExportOutput, TemplatesThroughToNamesOnDisk) {
    // One row of the table. An empty error means the export should succeed and want names the
    // file; otherwise error holds the full display text and want is unused.
    struct Case {
        std::string what;
        std::optional<std::string> source;  // a file name inside a "shots" folder
        std::optional<std::string> templ;
        ExportFormat format;
        std::string want;   // the file written in the output folder
        std::string error;  // or the error's display text
    };
    // With ".png" this is 244 bytes, inside the usual limit of 255 for a name. A temporary name
    // adds a leading dot, the pid, a counter and ".tmp": with a five-digit pid and a one-digit
    // counter that is 1 + 244 + 1 + 5 + 1 + 1 + 4 = 257, so the plain form would no longer fit.
    const std::string long_stem(240, 'x');
    // The export below passes 42 as its number, which is where "img_42" comes from when there is
    // no source or no template. The 300-letter name is too long even as a final name, so its error
    // comes from the file system.
    const Case cases[] = {
        {"image name from the source", "IMG_0001.CR2", "{image_name}", ExportFormat::Jpeg, "IMG_0001.jpg", ""},
        {"date and image name", "a.tif", "{date}_{image_name}", ExportFormat::Png, today() + "_a.png", ""},
        {"no source: the destination stem", std::nullopt, "{image_name}", ExportFormat::Tiff, "img_42.tif", ""},
        {"no template: the destination stem", "b.nef", std::nullopt, ExportFormat::Webp, "img_42.webp", ""},
        {"forbidden characters", "s.png", "a:b?", ExportFormat::Png, "a_b_.png", ""},
        {"blanks trimmed", "s.png", "  {image_name} \t", ExportFormat::Png, "s.png", ""},
        {"COM10 is free", "s.png", "COM10", ExportFormat::Png, "COM10.png", ""},
        {"source stem not UTF-8", "bad\xff.jpg", "{image_name}", ExportFormat::Png, "bad\xef\xbf\xbd.png", ""},
        // A long name leaves room for the temporary name's longer form.
        {"long name", std::nullopt, long_stem, ExportFormat::Png, long_stem + ".png", ""},
        {"blank template", "s.png", "  ", ExportFormat::Jpeg, "",
         "Resolved filename is empty: filename template resolved to a blank name"},
        {"name of dots", "s.png", "...", ExportFormat::Jpeg, "", "Resolved filename is empty: resolved filename is empty"},
        {"device name", "con.nef", "{image_name}", ExportFormat::Jpeg, "",
         "Resolved filename is a reserved Windows device name: con"},
        {"too long for the file system", std::nullopt, std::string(300, 'y'), ExportFormat::Png, "",
         "IO error: File name too long"},
    };
    for (const Case& c : cases) {
        const fs::path out = dir_ / "out";
        std::optional<fs::path> source;
        // The "shots" folder is never created: only the source's name counts here, and an export
        // has to work when the source can't be read.
        if (c.source) source = dir_ / "shots" / *c.source;
        auto r = adapter.write_rgba8_image(42, small_image(), source, out, options(c.format, c.templ));
        if (!c.error.empty()) {
            ASSERT_FALSE(r.has_value()) << c.what;
            EXPECT_EQ(r.error().display(), c.error) << c.what;
        } else {
            ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error().display();
            EXPECT_EQ(r->kind, ExportOutcome::Kind::Written) << c.what;
            EXPECT_EQ(r->path, out / c.want) << c.what;
            EXPECT_TRUE(fs::is_regular_file(out / c.want)) << c.what;
        }
        // Nothing else is ever left in the folder.
        std::size_t files = 0;
        // A refused export may not have made the folder at all, and iterating over a missing
        // folder throws.
        if (fs::exists(out)) files = std::distance(fs::directory_iterator(out), fs::directory_iterator{});
        EXPECT_EQ(files, c.error.empty() ? 1u : 0u) << c.what;
        // Each case starts without the folder, so the count above covers one export and the
        // adapter has to create the folder itself.
        fs::remove_all(out);
    }
}

// Puts the existing files in place with the content "old", exports x.raw as PNG, and checks the
// reported kind and path and then the content of each file. The last two rows show that AutoRename
// takes the lowest free number: with "x (2).png" taken but "x (1).png" free, it picks 1.
TEST_F(ExportOutput, CollisionPolicies) {
    struct Case {
        CollisionPolicy policy;
        std::vector<std::string> existing;
        ExportOutcome::Kind kind;
        std::string path;
    };
    const Case cases[] = {
        {CollisionPolicy::Overwrite, {}, ExportOutcome::Kind::Written, "x.png"},
        {CollisionPolicy::Overwrite, {"x.png"}, ExportOutcome::Kind::Written, "x.png"},
        {CollisionPolicy::Skip, {}, ExportOutcome::Kind::Written, "x.png"},
        {CollisionPolicy::Skip, {"x.png"}, ExportOutcome::Kind::Skipped, "x.png"},
        {CollisionPolicy::AutoRename, {}, ExportOutcome::Kind::Written, "x.png"},
        {CollisionPolicy::AutoRename, {"x.png"}, ExportOutcome::Kind::Written, "x (1).png"},
        {CollisionPolicy::AutoRename, {"x.png", "x (1).png"}, ExportOutcome::Kind::Written, "x (2).png"},
        {CollisionPolicy::AutoRename, {"x.png", "x (2).png"}, ExportOutcome::Kind::Written, "x (1).png"},
    };
    for (const Case& c : cases) {
        const fs::path out = dir_ / "c";
        fs::create_directories(out);
        for (const auto& e : c.existing) write_text(out / e, "old");
        auto r = adapter.write_rgba8_image(1, small_image(), dir_ / "x.raw", out, options(ExportFormat::Png, "{image_name}", c.policy));
        ASSERT_TRUE(r.has_value()) << r.error().display();
        EXPECT_EQ(r->kind, c.kind) << int(c.policy);
        EXPECT_EQ(r->path, out / c.path) << int(c.policy);
        // Files that stayed keep their content; the written one is a PNG.
        for (const auto& e : c.existing) {
            // A file must be untouched if the export reported another path, or if it was skipped
            // and so reported the existing file's path.
            if (e != c.path || c.kind == ExportOutcome::Kind::Skipped) {
                EXPECT_EQ(read_text(out / e), "old") << e;
            }
        }
        if (c.kind == ExportOutcome::Kind::Written) {
            // A PNG starts with the byte 0x89 followed by the letters "PNG", hence the offset of
            // 1.
            EXPECT_EQ(read_text(out / c.path).substr(1, 3), "PNG");
        }
        fs::remove_all(out);
    }
}

TEST_F(ExportOutput, AutoRenameEndsAfterTenThousandTakenCandidates) {
    write_text(dir_ / "x.png", "");
    // Takes the plain name and the numbers 1 to 10000, leaving the search no candidate.
    for (int i = 1; i <= 10000; ++i) write_text(dir_ / ("x (" + std::to_string(i) + ").png"), "");
    auto r = adapter.write_rgba8_image(1, small_image(), dir_ / "x.raw", dir_, options(ExportFormat::Png, "{image_name}",
                                                                                         CollisionPolicy::AutoRename));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "IO error: no free file name");
    // Frees only the last candidate. That the next export finds it shows that 10000 itself is
    // still tried, so the bound is inclusive.
    fs::remove(dir_ / "x (10000).png");
    r = adapter.write_rgba8_image(1, small_image(), dir_ / "x.raw", dir_, options(ExportFormat::Png, "{image_name}",
                                                                                    CollisionPolicy::AutoRename));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->path, dir_ / "x (10000).png");
}

TEST_F(ExportOutput, NeverReplacesItsOwnSource) {
    const fs::path source = dir_ / "IMG_7.png";
    write_text(source, "source");
    const fs::path alias = dir_ / "link.png";
    // The link gives the source a second name in the output folder, so comparing paths as text
    // would not notice that both are one file.
    fs::create_symlink(source, alias);
    auto r = adapter.write_rgba8_image(7, small_image(), source, dir_, options(ExportFormat::Png));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "Output would overwrite the source image: " + (dir_ / "IMG_7.png").string());
    // The same file under another name.
    r = adapter.write_rgba8_image(7, small_image(), source, dir_, options(ExportFormat::Png, "link"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "Output would overwrite the source image: " + alias.string());
    EXPECT_EQ(read_text(source), "source");
    // AutoRename writes beside it.
    r = adapter.write_rgba8_image(7, small_image(), source, dir_, options(ExportFormat::Png, "{image_name}", CollisionPolicy::AutoRename));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->path, dir_ / "IMG_7 (1).png");
    EXPECT_EQ(read_text(source), "source");
}

TEST_F(ExportOutput, FailedWritesLeaveNoTemporaryFile) {
    // The target is a folder: the rename fails after the temporary file was written.
    fs::create_directories(dir_ / "x.png" / "inside");
    auto r = adapter.write_rgba8_image(1, small_image(), dir_ / "x.raw", dir_, options(ExportFormat::Png));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().display().starts_with("IO error: ")) << r.error().display();
    // Lists the whole folder: a leftover temporary file would show up as a second entry.
    EXPECT_EQ(entries(), std::vector<std::string>{"x.png"});
    // The output folder cannot be made: a file stands where it should be.
    write_text(dir_ / "blocked", "");
    r = adapter.write_rgba8_image(1, small_image(), std::nullopt, dir_ / "blocked" / "out", options(ExportFormat::Png));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().display().starts_with("IO error: ")) << r.error().display();
    // An encoder failure touches nothing.
    r = adapter.write_rgba8_image(1, Rgba8Image{{}, 0, 0}, std::nullopt, dir_ / "never", options(ExportFormat::Jpeg));
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(fs::exists(dir_ / "never"));
}

// Bytes no encoder can shrink much: a file of several kilobytes.
Rgba8Image noise_image(std::uint32_t seed) {
    // 64 * 64 * 4 = 16384 bytes, well above the 1024-byte limit used below even after compression.
    Rgba8Image img{std::vector<std::uint8_t>(64 * 64 * 4), 64, 64};
    // The xorshift steps below need a state other than 0, since 0 would stay 0 for good.
    // Multiplying by an odd number maps different seeds to different states, and none of the seeds
    // 1 to 8 used here gives 0. The same seed always gives the same image, which the race test
    // relies on to rebuild the winner's picture.
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::uint8_t& b : img.pixels) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return img;
}

// While alive, files of this process cannot grow beyond `bytes`: a write past it fails with EFBIG
// (SIGXFSZ ignored), as on a full disk. Both are restored afterwards.
class FileSizeLimit {
public:
    // Saves the old signal action and limit before changing the limit. SIGXFSZ has to be ignored
    // first: its default action ends the process, whereas an ignored signal lets the write return
    // an error.
    explicit FileSizeLimit(rlim_t bytes) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &old_action_);
        ::getrlimit(RLIMIT_FSIZE, &old_limit_);
        rlimit limit = old_limit_;
        // Lowers the soft limit only. The hard limit stays, so the destructor may raise the soft
        // one again without special rights.
        limit.rlim_cur = bytes;
        set_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // Undoes the changes in reverse: the limit goes first, so there is no moment when the low
    // limit meets the signal's default action.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_limit_);
        ::sigaction(SIGXFSZ, &old_action_, nullptr);
    }
    // False if the limit couldn't be set. A test has to check it, because without the limit the
    // export would simply succeed.
    bool set() const { return set_; }

private:
    rlimit old_limit_{};
    struct sigaction old_action_ {};
    bool set_ = false;
};

// The image written as the batch writes it: whole, or handed to a strip writer strip by strip.
std::expected<ExportOutcome, ports::ExportError> write_image(const ExportAdapter& adapter, const Rgba8Image& image,
                                                             const fs::path& source, const fs::path& folder,
                                                             const ports::ExportOptions& o, bool strips) {
    if (!strips) return adapter.write_rgba8_image(1, image, source, folder, o);
    auto writer = adapter.begin_strips(image.width, image.height, o);
    // A refused strip writer comes back as an encoding error, whose text can't be taken for the
    // "IO error" the caller expects.
    if (!writer) return std::unexpected(ports::ExportError::encoding("no strip writer"));
    const std::size_t stride = std::size_t{image.width} * 4;
    for (std::uint32_t y = 0, rows = writer->strip_rows(); y < image.height; y += rows) {
        // Shortens the last strip to the rows that are left, so the subspan ends with the pixels.
        const std::uint32_t n = std::min(rows, image.height - y);
        writer->add_strip(y, n, std::span(image.pixels).subspan(y * stride, n * stride));
    }
    return writer->write(1, source, folder);
}

// A write that fails part-way is never renamed into place: no file under the final name (an older
// one keeps its content), no temporary file; written whole or in strips alike.
TEST_F(ExportOutput, AWriteCutShortByTheFileSizeLimitIsNeverPlaced) {
    // Each row runs with and then without the limit. No row has more than one existing file, which
    // lets the folder listing be compared without sorting.
    const struct {
        CollisionPolicy policy;
        std::vector<std::string> existing;
        ExportFormat format = ExportFormat::Png;
        bool strips = false;
    } cases[] = {
        {CollisionPolicy::Overwrite, {}},
        {CollisionPolicy::Overwrite, {"x.png"}},
        {CollisionPolicy::Skip, {}},
        {CollisionPolicy::AutoRename, {"x.png"}},
        {CollisionPolicy::Overwrite, {"x.png"}, ExportFormat::Png, true},
        {CollisionPolicy::AutoRename, {"x.tif"}, ExportFormat::Tiff, true},
    };
    const Rgba8Image image = noise_image(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.policy)) + (c.strips ? " in strips" : ""));
        const fs::path out = dir_ / "out";
        fs::create_directories(out);
        for (const std::string& e : c.existing) write_text(out / e, "old");
        // Declared outside the inner block so that the result outlives the limit.
        std::expected<ExportOutcome, ports::ExportError> r;
        {
            // Lives only for the one export. The checks, the second export and the test's own
            // output run after the limit is lifted; the "old" files were written before it was
            // set.
            const FileSizeLimit limit(1024);
            ASSERT_TRUE(limit.set());
            r = write_image(adapter, image, dir_ / "x.raw", out, options(c.format, "{image_name}", c.policy), c.strips);
        }
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().display(), "IO error: File too large");
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
        // Fails for a temporary file left behind as well as for a partial file under the final
        // name.
        EXPECT_EQ(names, c.existing);
        for (const std::string& e : c.existing) EXPECT_EQ(read_text(out / e), "old") << e;
        // The same export without the limit: the file is larger than it allowed.
        auto placed = write_image(adapter, image, dir_ / "x.raw", out, options(c.format), c.strips);
        ASSERT_TRUE(placed) << placed.error().display();
        // Shows that the limit really was in the way: a file of 1024 bytes or less would have
        // passed under it, and the failure above would mean something else.
        EXPECT_GT(fs::file_size(placed->path), 1024u);
        fs::remove_all(out);
    }
}

// Skip never replaces what another writer placed first: of eight writers racing for one free
// name, one writes it and the others are told it was skipped; the file is whole and the winner's.
TEST_F(ExportOutput, OfEightSkipWritersRacingForOneFreeNameExactlyOneWrites) {
    constexpr int kWriters = 8;
    // A race may happen to go well once, so it is run four times, each in a fresh folder.
    for (int round = 0; round < 4; ++round) {
        const fs::path out = dir_ / "out";
        fs::create_directories(out);
        // Sized before any thread starts. Each thread writes only its own element and the results
        // are read after the joins, so no lock is needed.
        std::vector<std::expected<ExportOutcome, ports::ExportError>> results(kWriters);
        std::latch start(kWriters);
        std::vector<std::thread> threads;
        for (int t = 0; t < kWriters; ++t) {
            // t is captured by value because the loop goes on changing it; the rest is captured by
            // reference and outlives the threads, which are joined in the same round.
            threads.emplace_back([&, t] {
                const Rgba8Image image = noise_image(static_cast<std::uint32_t>(t + 1));
                // Holds each thread until all eight have built their image, so that the exports
                // start close together.
                start.arrive_and_wait();
                results[t] = adapter.write_rgba8_image(1, image, dir_ / "same.raw", out,
                                                       options(ExportFormat::Png, "{image_name}", CollisionPolicy::Skip));
            });
        }
        for (auto& t : threads) t.join();
        int written = 0, skipped = 0, winner = -1;
        for (int t = 0; t < kWriters; ++t) {
            ASSERT_TRUE(results[t].has_value()) << results[t].error().display();
            // The skipped writers also report this path: it names the file that was in their way.
            EXPECT_EQ(results[t]->path, out / "same.png");
            if (results[t]->kind == ExportOutcome::Kind::Written) {
                ++written;
                winner = t;
            } else {
                ++skipped;
            }
        }
        EXPECT_EQ(written, 1) << "round " << round;
        EXPECT_EQ(skipped, kWriters - 1) << "round " << round;
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"same.png"}) << "round " << round;
        // Rebuilds the winner's image from its seed, winner + 1, and exports it alone. Equal bytes
        // show that the raced file is whole and not mixed with a loser's, since each seed gives
        // other pixels.
        if (winner >= 0) {
            const fs::path alone = dir_ / "alone";
            ASSERT_TRUE(adapter.write_rgba8_image(1, noise_image(static_cast<std::uint32_t>(winner + 1)), dir_ / "same.raw",
                                                  alone, options(ExportFormat::Png)));
            EXPECT_TRUE(read_text(out / "same.png") == read_text(alone / "same.png"))
                << "round " << round << ": the file is not the one its writer wrote";
            fs::remove_all(alone);
        }
        fs::remove_all(out);
    }
}

TEST_F(ExportOutput, AtomicWriteDoesNotReplaceWhenAskedNotTo) {
    const std::vector<std::uint8_t> bytes{'n', 'e', 'w'};
    write_text(dir_ / "f.bin", "old");
    // The last argument says whether an existing file may be replaced. With false the call still
    // succeeds and reports Taken, so a caller has to look at the value and not just at
    // has_value().
    auto placed = export_file::write_file_atomically(dir_ / "f.bin", bytes, false);
    ASSERT_TRUE(placed.has_value());
    EXPECT_EQ(*placed, export_file::Placed::Taken);
    EXPECT_EQ(read_text(dir_ / "f.bin"), "old");
    placed = export_file::write_file_atomically(dir_ / "f.bin", bytes, true);
    ASSERT_TRUE(placed.has_value());
    EXPECT_EQ(*placed, export_file::Placed::Written);
    EXPECT_EQ(read_text(dir_ / "f.bin"), "new");
    // Neither call may leave its temporary file, whether it placed the bytes or not.
    EXPECT_EQ(entries(), std::vector<std::string>{"f.bin"});
}

TEST(TemporaryName, CarriesPidAndCounterAndFitsTheFileSystem) {
    const std::string pid = std::to_string(::getpid());
    // The form is a leading dot, the final name, the pid, the counter and ".tmp". The cleanup test
    // below uses the same form to tell stale files from others.
    EXPECT_EQ(export_file::temporary_name("IMG_0001.jpg", 3), ".IMG_0001.jpg." + pid + ".3.tmp");
    EXPECT_NE(export_file::temporary_name("a", 1), export_file::temporary_name("a", 2));
    std::string long_name(100, 'b');
    for (int i = 0; i < 60; ++i) long_name += "\xc3\xa4";  // 'ä' twice 60 times
    const std::string t = export_file::temporary_name(long_name, 123456789);
    EXPECT_LE(t.size(), 255u);
    EXPECT_TRUE(t.ends_with("." + pid + ".123456789.tmp"));
    // Cut between whole characters.
    const std::string head = t.substr(1, t.size() - 1 - ("." + pid + ".123456789.tmp").size());
    EXPECT_EQ(head.size() % 2, 0u);
}

TEST_F(ExportOutput, ConcurrentAutoRenamesOfOneNameEachGetTheirOwnFile) {
    constexpr int kThreads = 8, kRounds = 4;
    std::vector<std::thread> threads;
    // Counted in an atomic because all the threads add to it; the check itself waits until they
    // are joined.
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                auto r = adapter.write_rgba8_image(1, small_image(), dir_ / "same.raw", dir_,
                                                   options(ExportFormat::Tiff, "{image_name}", CollisionPolicy::AutoRename));
                if (!r || r->kind != ExportOutcome::Kind::Written) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // 8 threads with 4 rounds give 32 files. A smaller number would mean that two exports landed
    // on one name, a larger one that temporary files were left.
    EXPECT_EQ(entries().size(), static_cast<std::size_t>(kThreads * kRounds));
}

// Temporary files of processes that ended go; those of this process and of running ones, and
// files that only look similar, stay.
TEST_F(ExportOutput, StaleTemporariesOfEndedProcessesAreRemoved) {
    // Makes a pid that surely belonged to a process and no longer does. The child leaves through
    // _exit, so it runs none of the test program's exit handlers and flushes no copied output.
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    // Collects the child; until then it would remain as a zombie and its pid would still be in
    // use.
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const std::string dead = std::to_string(ended), mine = std::to_string(::getpid());
    // The parent started this test and is still running, which makes it a handy live process other
    // than this one.
    const std::string running = std::to_string(::getppid());
    // The last four rows each miss the temporary form in one way: no leading dot, a counter that
    // isn't a number, something after ".tmp", and a plain image name. They must stay although
    // three of them carry the ended pid.
    const struct {
        std::string name;
        bool stays;
    } cases[] = {
        {".a.jpg." + dead + ".0.tmp", false},
        {".b c (1).png." + dead + ".17.tmp", false},
        {".a.jpg." + mine + ".3.tmp", true},
        {".a.jpg." + running + ".4.tmp", true},
        {"a.jpg." + dead + ".0.tmp", true},
        {".a.jpg." + dead + ".x.tmp", true},
        {".a.jpg." + dead + ".0.tmp.jpg", true},
        {"img.jpg", true},
    };
    std::vector<std::string> kept;
    for (const auto& c : cases) {
        write_text(dir_ / c.name, "partial");
        if (c.stays) kept.push_back(c.name);
    }
    // A folder whose name fits the form in full, ended pid included. It has to stay, because only
    // files are to be removed.
    fs::create_directory(dir_ / (".d.jpg." + dead + ".1.tmp"));
    kept.push_back(".d.jpg." + dead + ".1.tmp");
    std::sort(kept.begin(), kept.end());
    // The return value counts the files removed, here the two rows marked as not staying.
    EXPECT_EQ(export_file::remove_stale_temporaries(dir_), 2u);
    EXPECT_EQ(entries(), kept);
}

}  // namespace
}  // namespace corlith::adapters
