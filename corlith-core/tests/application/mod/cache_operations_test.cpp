// Opening images into the three tiers, rendering the preview from the right tier, exporting a
// cached image, protection, release, and the session's builders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "application/mod/export_batch.hpp"
#include "domain/export/crop_rotation.hpp"
#include "domain/image/image_loader.hpp"
#include "domain/image/source_metadata.hpp"
#include "domain/image/srgb.hpp"
#include "export/export_adapter.hpp"
#include "job_test_support.hpp"
#include "session_test_support.hpp"

namespace corlith::session {
namespace {

using namespace testing;

// A decoded image made in memory: every pixel mid grey. Ids far above the loader's.
image::LoadedImage loaded(ImageId id, std::uint32_t width, std::uint32_t height) {
    image::LoadedImage img;
    img.id = id;
    img.width = width;
    img.height = height;
    // Four floats per pixel make 16 bytes, the factor in the tier sizes checked below. The width
    // is widened first so that the product is not computed in 32 bits.
    img.pixels.assign(std::size_t{width} * height * 4, 0.5f);
    // Every fourth float is the alpha; it is set to 1 so that the grey is opaque.
    for (std::size_t i = 3; i < img.pixels.size(); i += 4) img.pixels[i] = 1.0f;
    // Nothing is written at this path, so the full size of such an image cannot be decoded again
    // once it has left the cache.
    img.info.file_path = "/memory/" + std::to_string(id) + ".tif";
    img.info.file_name = std::to_string(id) + ".tif";
    img.info.width = width;
    img.info.height = height;
    return img;
}

constexpr ImageId kBase = 1'000'000'000;

const image_cache::TierReportEntry* entry_of(const TierReport& r, ImageId id) {
    // The answer points into the report it was given, so the report must outlive it. An id that is
    // not in the tier gives a null pointer.
    for (const auto& e : r.entries)
        if (e.key == id) return &e;
    return nullptr;
}

// Images are opened from memory with loaded or from files, and the tests then look at the two
// visible results: cache_diagnostics, whose three reports are the full size, the 1920 tier and the
// 720 tier in that order, and frame, the latest preview.
class CacheOperations : public SessionFixture {};

TEST_F(CacheOperations, OpeningFillsTheTiersAndEachSizePicksItsTier) {
    const ImageId id = kBase + 1;
    ASSERT_EQ(session->open_loaded_image(loaded(id, 2000, 100)), id);
    const auto tiers = session->cache_diagnostics();
    // The longer side is fitted to 1920 and 720 with the proportions kept: 2000 x 100 becomes 1920
    // x 96 (factor 0.96) and 720 x 36 (factor 0.36). The same values must appear as the bytes of
    // the only entry in each tier.
    const std::uint64_t sizes[] = {2000ull * 100 * 16, 1920ull * 96 * 16, 720ull * 36 * 16};
    for (std::size_t t = 0; t < 3; ++t) {
        SCOPED_TRACE("tier " + std::to_string(t));
        ASSERT_EQ(tiers[t].entries.size(), 1u);
        EXPECT_EQ(tiers[t].entries[0].bytes, sizes[t]);
        EXPECT_TRUE(tiers[t].entries[0].is_protected);
        EXPECT_EQ(tiers[t].total_bytes, sizes[t]);
    }
    EXPECT_EQ(session->active_image_id(), id);
    ASSERT_TRUE(session->get_active_image_info(id));
    EXPECT_EQ(session->get_active_image_info(id)->file_name, std::to_string(id) + ".tif");
    EXPECT_EQ(std::pair(frame()->width, frame()->height), std::pair(1920u, 96u)) << "the first preview";

    // Sizes below 1920 are drawn from the 720 tier at that tier's own size, so asking for 1000 or
    // 1919 still gives 720 x 36. From 1920 upwards the 1920 tier is used; even 5000 does not go to
    // the full-size image, which is 2000 wide.
    for (auto [size, w, h] : {std::tuple{720u, 720u, 36u}, {1000u, 720u, 36u}, {1919u, 720u, 36u},
                              {1920u, 1920u, 96u}, {5000u, 1920u, 96u}}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(session->render_preview(id, size));
        EXPECT_EQ(std::pair(frame()->width, frame()->height), std::pair(w, h));
        // The frame holds 8-bit samples, four bytes per pixel, while the tiers hold floats.
        EXPECT_EQ(frame()->rgba.size(), std::size_t{w} * h * 4);
    }
}

TEST_F(CacheOperations, ASmallImageIsStoredUnchangedInEachTier) {
    const ImageId id = open_png("small.png", 64, 48);
    // An image smaller than a tier is not enlarged to fit it. All three tiers count the same 64 x
    // 48 x 16 = 49,152 bytes.
    for (const TierReport& r : session->cache_diagnostics()) EXPECT_EQ(r.total_bytes, 64u * 48 * 16);
    EXPECT_EQ(std::pair(frame()->width, frame()->height), std::pair(64u, 48u));
    ASSERT_TRUE(session->render_preview(id, 720));
    EXPECT_EQ(std::pair(frame()->width, frame()->height), std::pair(64u, 48u));
}

TEST_F(CacheOperations, OpeningAnotherImageMovesTheProtection) {
    const ImageId a = open_png("a.png", 16, 16);
    const ImageId b = open_png("b.png", 16, 16);
    EXPECT_NE(a, b);
    EXPECT_EQ(session->active_image_id(), b);
    for (const TierReport& r : session->cache_diagnostics()) {
        ASSERT_EQ(r.item_count, 2u);
        // Opening b takes the protection from a but does not drop it: both images are still in all
        // three tiers.
        EXPECT_FALSE(entry_of(r, a)->is_protected);
        EXPECT_TRUE(entry_of(r, b)->is_protected);
    }
    // Protection set by hand works for an image that is not the active one, and one call covers
    // all three tiers.
    session->protect_image(a);
    for (const TierReport& r : session->cache_diagnostics()) EXPECT_TRUE(entry_of(r, a)->is_protected);
    session->unprotect_image(a);
    for (const TierReport& r : session->cache_diagnostics()) EXPECT_FALSE(entry_of(r, a)->is_protected);

    // An id that is not cached changes no tier.
    const auto before = session->cache_diagnostics();
    // No image was opened under this id, so the call must neither add an entry nor change a count.
    session->protect_image(kBase + 77);
    auto after = session->cache_diagnostics();
    for (std::size_t t = 0; t < 3; ++t) {
        EXPECT_EQ(after[t].protected_count, before[t].protected_count);
        EXPECT_EQ(after[t].item_count, before[t].item_count);
    }
}

TEST_F(CacheOperations, AFailedOpenChangesNothing) {
    open_png("a.png", 16, 16);
    const SessionState before = state_of(*session);
    const fs::path missing = dir / "missing.png";
    auto opened = session->open_image(missing);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().display(), "File not found: " + missing.string());
    // The stream is a temporary, so the text is written and the file closed before the next line
    // tries to open it.
    std::ofstream(dir / "notes.txt") << "text";
    EXPECT_FALSE(session->open_image(dir / "notes.txt")) << "not an image";
    // One snapshot serves both failures, the missing file and the text file. The image opened
    // before them must still be the active one.
    EXPECT_EQ(state_of(*session), before);
}

TEST_F(CacheOperations, AReleasedImageIsGoneFromEverything) {
    const ImageId id = open_png("a.png", 16, 16);
    const auto last_frame = frame();
    const std::uint64_t version = session->clone_preview_slot().seen_version();
    EXPECT_TRUE(session->release_image(id));
    for (const TierReport& r : session->cache_diagnostics()) EXPECT_EQ(r.item_count, 0u);
    EXPECT_EQ(session->active_image_id(), std::nullopt);
    EXPECT_EQ(session->get_active_image_info(id), std::nullopt);

    // The state is taken again after the release, because the three calls that follow must fail
    // without changing anything further.
    const SessionState released = state_of(*session);
    auto rendered = session->render_preview(id, 1920);
    ASSERT_FALSE(rendered);
    EXPECT_EQ(rendered.error().display(), "No image loaded");
    // The export is refused before anything is written; the check at the end of this block looks
    // for the output file.
    auto exported = session->export_image_cached(id, dir / "out.jpg", ports::ExportFormat::Jpeg, 90);
    ASSERT_FALSE(exported);
    EXPECT_EQ(exported.error().display(), "No image loaded");
    EXPECT_FALSE(session->release_image(id)) << "a second release finds nothing";
    EXPECT_EQ(state_of(*session), released);
    EXPECT_EQ(frame(), last_frame) << "the last preview stays in the slot";
    EXPECT_EQ(session->clone_preview_slot().seen_version(), version);
    EXPECT_FALSE(fs::exists(dir / "out.jpg"));

    // Editing goes on without an active image: recorded, nothing rendered.
    ASSERT_TRUE(session->execute_command(tone("exposure", 1)));
    // An unchanged version shows that the edit drew no new frame, since a render would have put
    // one into the slot.
    EXPECT_EQ(session->clone_preview_slot().seen_version(), version);
}

TEST_F(CacheOperations, ReleasingAnotherImageKeepsTheActiveOne) {
    const ImageId a = open_png("a.png", 16, 16);
    const ImageId b = open_png("b.png", 16, 16);
    EXPECT_TRUE(session->release_image(a));
    EXPECT_EQ(session->active_image_id(), b);
    // An id that was never cached gives the same false as a second release of the same image.
    EXPECT_FALSE(session->release_image(kBase + 5)) << "never cached";
    EXPECT_EQ(session->active_image_id(), b);
}

// Full-size images each larger than the budget: the previous one leaves as the next one opens, so
// the tier never holds more than the open image beyond the budget (three photos' floats at once
// otherwise, at the third open).
TEST_F(CacheOperations, APreviousImageOverTheBudgetLeavesWhenTheNextOneOpens) {
    // One image of 3840 x 100 takes 6,144,000 bytes and so is over the budget alone. The open
    // image is protected and has to stay, so the tier can be over its limit by that one image.
    session->with_cache_limits(5'000'000, 64);  // each image: 6 MB at full size
    for (ImageId id = kBase + 20; id < kBase + 23; ++id) {
        ASSERT_EQ(session->open_loaded_image(loaded(id, 3840, 100)), id);
        const TierReport full = session->cache_diagnostics()[0];
        // The earlier image must have lost its protection by the time the new one is stored.
        // Otherwise neither could leave and the count would grow with each opening.
        EXPECT_EQ(full.item_count, 1u) << "after opening " << id - kBase;
        EXPECT_NE(entry_of(full, id), nullptr);
    }
}

TEST_F(CacheOperations, TheFullSizeTierEvictsFirst) {
    // Wide images: 6 MB at full size, 1.5 MB fitted to 1920; the budget holds two full-size images.
    session->with_cache_limits(13'000'000, 64);
    const ImageId first = kBase + 10;
    // Two full sizes take 12,288,000 bytes and fit; the third would bring the tier to 18,432,000,
    // so the oldest one leaves.
    for (ImageId id = first; id < first + 3; ++id) ASSERT_EQ(session->open_loaded_image(loaded(id, 3840, 100)), id);
    const auto tiers = session->cache_diagnostics();
    EXPECT_EQ(tiers[0].item_count, 2u);
    EXPECT_EQ(entry_of(tiers[0], first), nullptr);
    EXPECT_EQ(tiers[0].evicted_count, 1u);
    // Fitted to 1920 x 50, an image takes 1,536,000 bytes, and three take 4,608,000. Added to the
    // two full sizes, that is more than 13,000,000, so the budget holds for each tier separately
    // and not for their sum.
    EXPECT_EQ(tiers[1].item_count, 3u);
    EXPECT_EQ(tiers[2].item_count, 3u);
    for (const TierReport& r : tiers) {
        EXPECT_LE(r.total_bytes, r.max_bytes);
        EXPECT_FALSE(r.over_budget);
    }

    EXPECT_TRUE(session->render_preview(first, 1920)) << "still in the 1920 tier";
    // The export needs the full size and does not make do with a smaller tier. This image came
    // from memory and its full size was evicted, so it is treated like one that is not loaded.
    auto exported = session->export_image_cached(first, dir / "first.jpg", ports::ExportFormat::Jpeg, 90);
    ASSERT_FALSE(exported);
    EXPECT_EQ(exported.error().display(), "No image loaded");

    // New limits drop every cached image.
    session->with_cache_limits(1 << 20, 2);
    for (const TierReport& r : session->cache_diagnostics()) {
        EXPECT_EQ(r.item_count, 0u);
        // Each tier gets the whole of the new limits, not a third of them.
        EXPECT_EQ(std::pair(r.max_bytes, r.max_items), std::pair(std::uint64_t{1} << 20, std::uint64_t{2}));
    }
}

// Smooth ramps in every channel: detail finer than a preview's pixels would be sampled by the full
// size's fit and averaged by the DCT scale, and there the previews may differ.
velquin::fixtures::Rgba8 smooth(std::uint32_t width, std::uint32_t height) {
    velquin::fixtures::Rgba8 img{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &img.rgba[(std::size_t{y} * width + x) * 4];
            // The ramp runs from 0 at the left edge to exactly 255 at the right one: for a width
            // of 4000 the last column is 3999 * 255 / 3999. Width and height must both be at least
            // 2, or the divisor is zero.
            p[0] = static_cast<std::uint8_t>(x * 255 / (width - 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / (height - 1));
            // Blue falls along the diagonal from 255 in the first corner to 0 in the last, where x
            // + y reaches width + height - 2.
            p[2] = static_cast<std::uint8_t>(255 - (x + y) * 255 / (width + height - 2));
            p[3] = 255;
        }
    }
    return img;
}

std::vector<char> file_bytes(const fs::path& p) {
    // Binary mode keeps the bytes as they are. A file that cannot be opened reads as empty.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A JPEG larger than the 1920 tier opens without its full size: from its half-size decode where
// that still covers the tier (the previews then match those of the full decode within rounding),
// else from its whole decode sampled as it comes (the very previews of an image opened whole). Its
// full size comes from the file at the first export, which gives the very bytes of an image opened
// whole.
TEST_F(CacheOperations, ALargeJpegOpensFromAReducedDecodeAndTheExportDecodesItsFullSize) {
    struct Case {
        const char* name;
        std::uint32_t width, height;
        int worst;  // the largest difference from the whole decode's preview
    };
    // Half of 4000 is 2000, which still covers 1920, so the first file takes the half-size decode
    // and may differ by up to 3 of 255 levels. Half of 2400 is 1200, which is too small, so the
    // second file is decoded whole and its preview must match exactly.
    for (const Case c : {Case{"wide.jpg", 4000, 240, 3}, Case{"mid.jpg", 2400, 160, 0}}) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / c.name;
        ASSERT_TRUE(velquin::fixtures::write_jpeg(file, smooth(c.width, c.height), 92));
        // The reference comes from the same file, decoded whole and opened from memory, so both
        // ways start from the same JPEG data.
        auto whole = image::ImageFileLoader().decode_image_file(file);
        ASSERT_TRUE(whole) << whole.error().display();
        const auto reference = session->open_loaded_image(std::move(*whole));
        ASSERT_TRUE(reference);
        const auto reference_frame = frame();
        const fs::path reference_file = dir / (std::string("reference-") + c.name);
        ASSERT_TRUE(session->export_image_cached(*reference, reference_file, ports::ExportFormat::Jpeg, 90));
        // The reference is released only after its preview and its export were taken, and before
        // the file is opened again. What is drawn and exported from then on comes from the second
        // opening.
        session->release_image(*reference);

        const auto id = session->open_image(file);
        ASSERT_TRUE(id) << id.error().display();
        const auto info = session->get_active_image_info(*id);
        ASSERT_TRUE(info);
        // The image reports the size of the file although no tier holds pixels of that size yet.
        EXPECT_EQ(std::pair(info->width, info->height), std::pair(c.width, c.height)) << "the file's size";
        auto tiers = session->cache_diagnostics();
        EXPECT_EQ(entry_of(tiers[0], *id), nullptr) << "no full-size decode at the opening";
        for (std::size_t t = 1; t < 3; ++t) ASSERT_NE(entry_of(tiers[t], *id), nullptr);

        const auto preview = frame();
        ASSERT_EQ(std::pair(preview->width, preview->height), std::pair(reference_frame->width, reference_frame->height));
        int worst = 0;
        for (std::size_t i = 0; i < preview->rgba.size(); ++i) {
            // The samples are widened to int before subtracting, so the difference can be negative
            // and its absolute value is right.
            worst = std::max(worst, std::abs(int{preview->rgba[i]} - int{reference_frame->rgba[i]}));
        }
        EXPECT_LE(worst, c.worst) << "the preview against the full decode's";

        const fs::path lazy = dir / (std::string("lazy-") + c.name);
        ASSERT_TRUE(session->export_image_cached(*id, lazy, ports::ExportFormat::Jpeg, 90));
        // Equal bytes show that the export used a full decode of the file and not the reduced one
        // the preview was made from.
        EXPECT_EQ(file_bytes(lazy), file_bytes(reference_file));
        tiers = session->cache_diagnostics();
        ASSERT_NE(entry_of(tiers[0], *id), nullptr) << "kept once decoded";
        // The full size arrives long after the opening, but it belongs to the active image and
        // must be protected like the two smaller tiers.
        EXPECT_TRUE(entry_of(tiers[0], *id)->is_protected);
        EXPECT_EQ(entry_of(tiers[0], *id)->bytes, std::uint64_t{c.width} * c.height * 16);
        EXPECT_TRUE(session->release_image(*id));
    }
}

// Exports of a reduced opening on several threads at once: one full-size decode serves them all,
// and every file is the same.
TEST_F(CacheOperations, ExportsAtOnceShareTheDeferredFullSizeDecode) {
    const fs::path file = dir / "shared.jpg";
    ASSERT_TRUE(velquin::fixtures::write_jpeg(file, smooth(4000, 240), 92));
    const auto id = session->open_image(file);
    ASSERT_TRUE(id) << id.error().display();
    std::vector<std::thread> threads;
    std::vector<std::string> failures(3);
    for (std::size_t t = 0; t < failures.size(); ++t) {
        threads.emplace_back([&, t] {
            const fs::path out = dir / ("shared-" + std::to_string(t) + ".jpg");
            // Each thread writes only to its own slot, and the texts are checked after the join.
            // An empty text means that the export succeeded. The diagnostics are read in between
            // so that reports are also made while a decode may be running.
            if (auto r = session->export_image_cached(*id, out, ports::ExportFormat::Jpeg, 90); !r) failures[t] = r.error().display();
            (void)session->cache_diagnostics();
        });
    }
    for (std::thread& t : threads) t.join();
    for (const std::string& f : failures) EXPECT_EQ(f, "");
    EXPECT_EQ(file_bytes(dir / "shared-1.jpg"), file_bytes(dir / "shared-0.jpg"));
    EXPECT_EQ(file_bytes(dir / "shared-2.jpg"), file_bytes(dir / "shared-0.jpg"));
    // The tier ends with one entry for the image, however the three exports overlapped.
    EXPECT_EQ(session->cache_diagnostics()[0].item_count, 1u);
}

// The file behind a reduced opening changed or went away before its full size was needed: the
// export fails with the reason, writes nothing, and the image stays open with its edits.
TEST_F(CacheOperations, AFullSizeDecodeOfAFileChangedOrGoneFailsTheExportAndKeepsTheImage) {
    struct Case {
        const char* name;
        bool gone;
        const char* reason;
    };
    // Both files are 4000 wide, so they open from a reduced decode and still need the file for
    // their full size. One is then replaced by a picture of another size, the other is deleted.
    for (const Case c : {Case{"changed.jpg", false, "the file changed since the image was opened: "},
                         Case{"gone.jpg", true, "File not found: "}}) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / c.name;
        ASSERT_TRUE(velquin::fixtures::write_jpeg(file, velquin::fixtures::gradient(4000, 240), 92));
        const auto id = session->open_image(file);
        ASSERT_TRUE(id) << id.error().display();
        ASSERT_TRUE(session->execute_command(tone("exposure", 1)));
        if (c.gone) fs::remove(file);
        else ASSERT_TRUE(velquin::fixtures::write_jpeg(file, velquin::fixtures::gradient(3900, 260), 92));
        const fs::path out = dir / (std::string("out-") + c.name);
        auto exported = session->export_image_cached(*id, out, ports::ExportFormat::Jpeg, 90);
        ASSERT_FALSE(exported);
        // The message has to name the file as well as the reason; the path follows the reason
        // directly.
        EXPECT_THAT(exported.error().display(), ::testing::HasSubstr(std::string(c.reason) + file.string()));
        EXPECT_FALSE(fs::exists(out));
        EXPECT_EQ(session->active_image_id(), id);
        // The preview needs no file: the 1920 tier was filled when the image was opened.
        EXPECT_TRUE(session->render_preview(*id, 1920));
        EXPECT_TRUE(session->can_undo()) << "the edit stays";
    }
}

TEST_F(CacheOperations, ExportOfACachedImage) {
    const ImageId id = kBase + 20;
    ASSERT_TRUE(session->open_loaded_image(loaded(id, 240, 180)));
    const fs::path out = dir / "out.jpg";

    // The format comes from the argument and not from the file name: WebP is asked for here
    // although the path ends in .jpg.
    ASSERT_TRUE(session->export_image_cached(id, out, ports::ExportFormat::Webp, 77));
    EXPECT_EQ(read_file(out), exporter->bytes);
    // 240 x 180 x 4 = 172,800 floats: the exporter is given the whole image, not a fitted copy.
    EXPECT_EQ(exporter->last.floats, 240u * 180 * 4);
    EXPECT_EQ(std::pair(exporter->last.width, exporter->last.height), std::pair(240u, 180u));
    EXPECT_EQ(exporter->last.format, ports::ExportFormat::Webp);
    EXPECT_EQ(exporter->last.quality, 77);

    // Replacing a file keeps its permissions.
    ASSERT_EQ(::chmod(out.c_str(), 0600), 0);
    exporter->bytes = {'N', 'E', 'W'};
    ASSERT_TRUE(session->export_image_cached(id, out, ports::ExportFormat::Jpeg, 90));
    EXPECT_EQ(read_file(out), exporter->bytes);
    struct stat st{};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::vector<std::string> entries = dir.entries();
    struct Case {
        std::string name;
        std::function<void()> arrange;
        fs::path path;
        std::string error;
    };
    // The cases run in order and share the exporter. The first makes it fail, and the second
    // clears that error so that it and the third get as far as writing the file.
    const std::vector<Case> cases = {
        {"an encoder error", [&] { exporter->error = ports::ExportError::encoding("no memory"); }, out,
         "Command execution failed: " + ports::ExportError::encoding("no memory").display()},
        {"a missing folder", [&] { exporter->error.reset(); }, dir / "no-such-folder" / "x.jpg",
         "Command execution failed: Write failed: No such file or directory: " + (dir / "no-such-folder" / "x.jpg").string()},
        {"a folder in the way", [&] { fs::create_directory(dir / "taken"); }, dir / "taken",
         "Command execution failed: Write failed: Is a directory: " + (dir / "taken").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // The folder is listed after arrange has run, because the last case creates a folder
        // itself and that must not count as something the export left behind.
        const auto listed = dir.entries();
        auto r = session->export_image_cached(id, c.path, ports::ExportFormat::Jpeg, 90);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), c.error);
        EXPECT_EQ(dir.entries(), listed) << "no partial file, no temporary file";
        EXPECT_EQ(read_file(out), exporter->bytes) << "the earlier export is untouched";
    }

    // This session is made without an exporter. The image opens as usual, and only the export
    // reports the missing port.
    auto without_port = make_session(port);
    ASSERT_TRUE(without_port->open_loaded_image(loaded(kBase + 21, 8, 8)));
    auto r = without_port->export_image_cached(kBase + 21, out, ports::ExportFormat::Jpeg, 90);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Command execution failed: Export port not configured");
}

TEST_F(CacheOperations, ExportThroughTheRealEncoderDecodesBack) {
    auto real = make_session(port, std::make_shared<adapters::ExportAdapter>());
    auto id = real->open_image(write_png(dir / "src.png", 40, 30));
    ASSERT_TRUE(id);
    const fs::path out = dir / "exported.png";
    ASSERT_TRUE(real->export_image_cached(*id, out, ports::ExportFormat::Png, 8));
    auto back = image::ImageFileLoader().decode_image_file(out);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(std::pair(back->width, back->height), std::pair(40u, 30u));
}

TEST_F(CacheOperations, TheSingleExportKeepsItsSourcesExif) {
    auto real = make_session(port, std::make_shared<adapters::ExportAdapter>());
    velquin::fixtures::Tagged tags;
    tags.exif = velquin::fixtures::CameraExif{};
    // Orientation 6 marks a picture that is stored turned by a quarter, so width and height change
    // places when it is shown upright.
    tags.exif->orientation = 6;
    const fs::path source = dir / "camera.jpg";
    ASSERT_TRUE(velquin::fixtures::write_tagged(source, velquin::fixtures::block_picture(), tags));
    auto id = real->open_image(source);
    ASSERT_TRUE(id);
    const fs::path out = dir / "exported.jpg";
    ASSERT_TRUE(real->export_image_cached(*id, out, ports::ExportFormat::Jpeg, 90));
    auto exif = image::read_source_exif(out);
    ASSERT_TRUE(exif);
    EXPECT_EQ(image::exif_text(*exif, image::ExifDirectory::Primary, image::exif_tag::kArtist), tags.exif->artist);
    // The exported pixels are already upright, so the tag must be back to 1. With the 6 copied
    // over, a viewer would turn the picture a second time.
    EXPECT_EQ(image::exif_unsigned(*exif, image::ExifDirectory::Primary, image::exif_tag::kOrientation), 1u);
    // The picture is upright: 48 x 64 stored turned, 64 x 48 shown and exported.
    EXPECT_EQ(image::exif_unsigned(*exif, image::ExifDirectory::Exif, image::exif_tag::kPixelXDimension), 64u);
}

TEST(SessionBuilders, PortsAndJobServices) {
    TempDir dir;
    TestCatalog catalog(dir / "catalog.db");
    auto session = make_session(catalog.adapter());
    // The test only asks which publisher the session holds, so this one refuses whatever it is
    // given.
    struct Publisher final : ports::PublisherPort {
        std::expected<ports::PublishOutcome, ports::PublishBatchError> publish(const ports::PublishRequest&) override {
            return std::unexpected(ports::PublishBatchError::port_not_configured());
        }
    };
    auto first = std::make_shared<Publisher>();
    auto second = std::make_shared<Publisher>();
    session->with_publisher(ports::CloudProvider::GoogleDrive, first)
        .with_publisher(ports::CloudProvider::GoogleDrive, second);
    EXPECT_EQ(session->publisher(ports::CloudProvider::GoogleDrive), second);
    // A count of 1 is the test's own pointer, so the session has kept no reference to the
    // publisher it replaced.
    EXPECT_EQ(first.use_count(), 1) << "the replaced port is released";
    EXPECT_EQ(session->publisher(ports::CloudProvider::GooglePhotos), nullptr);
    EXPECT_EQ(session->folder_browser(ports::CloudProvider::GoogleDrive), nullptr);
    EXPECT_EQ(session->preset_store(), nullptr);
    EXPECT_EQ(session->xmp_converter(), nullptr);

    // Job operations save through the store, and ids come from the shared source.
    auto store = std::make_shared<jobs::testing::MemoryJobStore>();
    auto ids = std::make_shared<jobs::JobIdAllocator>(41);
    // The registry is set last and still numbers from the shared source: seeded with 41, it gives
    // the first job 42.
    session->with_job_id_allocator(ids).with_job_store(store).with_job_registry(jobs::JobRegistryConfig::standard());
    auto job = session->create_job("export", 3, 0, 1);
    ASSERT_TRUE(job);
    EXPECT_EQ(*job, 42u);
    ASSERT_TRUE(session->start_job(*job));
    ASSERT_TRUE(session->report_job_progress(*job, 2, "two"));
    std::vector<errors::JobState> saved;
    for (const auto& r : store->saved()) saved.push_back(r.state);
    // One save each for the creation, the start and the report. The report leaves the state alone,
    // so running appears twice.
    EXPECT_EQ(saved, (std::vector{errors::JobState::Queued, errors::JobState::Running, errors::JobState::Running}));
    EXPECT_EQ(session->get_job_state(*job)->progress.completed, 2u);
    EXPECT_EQ(session->job_diagnostics().active, 1u);
    EXPECT_EQ(ids->next(), 43u);
}

}  // namespace
}  // namespace corlith::session

namespace corlith::session {
namespace {

// The single export writes what the editor shows: the render cut, turned and flipped by the
// image's crop, rotation and flips, as the batch does.
TEST_F(CacheOperations, ExportOfACachedImageTakesItsCropRotationAndFlips) {
    auto real = make_session(port, std::make_shared<adapters::ExportAdapter>());
    const fs::path src = write_png(dir / "src.png", 40, 30);
    auto id = real->open_image(src);
    ASSERT_TRUE(id);
    auto source = image::ImageFileLoader().decode_image_file(src);
    ASSERT_TRUE(source);
    // The expected picture is built separately: the decoded source goes through an engine without
    // edits and is turned into 8-bit samples. Each case then applies its geometry to this one
    // result.
    const dag::PixelBuffer rendered = dag::DagEngine{}.render(source->pixels, 40, 30);
    const ports::Rgba8Image unturned = render_to_rgba8(rendered, 40, 30);

    // In the first case the crop keeps half the width, 20 x 30, and the quarter turn makes that 30
    // x 20. The zeros of the free angle mean that no size is written down; there the export is
    // only compared with the expected picture.
    const struct {
        const char* name;
        edit::CropRect crop;
        edit::Rotation rotation;
        std::uint32_t width, height;
    } cases[] = {
        {"crop, quarter turn and flip", {0.25f, 0.0f, 0.5f, 1.0f}, {90, true, false}, 30, 20},
        {"half turn and a vertical flip", {0, 0, 1, 1}, {180, false, true}, 40, 30},
        {"a free angle", {0.1f, 0.1f, 0.8f, 0.8f}, {12.5f, false, false}, 0, 0},
        {"the full frame", {0, 0, 1, 1}, {0, false, false}, 40, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases edit the same open image, and each command replaces the crop and rotation of
        // the one before. The last case shows it: the full 40 x 30 is back after the cropped ones.
        ASSERT_TRUE(real->execute_command(edit::cmd::CropRotate{{0, 0, 1, 1}, c.crop, {}, c.rotation}));
        const fs::path out = dir / "turned.png";
        ASSERT_TRUE(real->export_image_cached(*id, out, ports::ExportFormat::Png, 8));
        auto back = image::ImageFileLoader().decode_image_file(out);
        ASSERT_TRUE(back) << back.error().display();
        edit::CropRotation geometry;
        geometry.crop = c.crop;
        geometry.rotation_degrees = c.rotation.degrees;
        geometry.flip_horizontal = c.rotation.flip_horizontal;
        geometry.flip_vertical = c.rotation.flip_vertical;
        const ports::Rgba8Image want = exporting::apply_crop_rotation(unturned, geometry);
        if (c.width != 0) {
            EXPECT_EQ(std::pair(want.width, want.height), std::pair(c.width, c.height));
        }
        // The sizes are asserted first, so the samples below are compared only between pictures of
        // the same shape.
        ASSERT_EQ(std::pair(back->width, back->height), std::pair(want.width, want.height));
        // The loader gives each 8-bit sample as its table value.
        std::vector<std::uint8_t> bytes(back->pixels.size());
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // Every fourth sample is alpha and was read through the plain table; the colours were
            // read through the sRGB table. Looking a sample up in the wrong one would give a
            // different byte.
            const float* table = i % 4 == 3 ? image::unit_table_u8() : image::srgb_table_u8();
            // This reverses the table: the position of the first entry not below the sample is the
            // original byte. The search covers entries 0 to 254, so an alpha of 1 matches none of
            // them and ends at 255, still within a byte.
            bytes[i] = static_cast<std::uint8_t>(std::lower_bound(table, table + 255, back->pixels[i]) - table);
        }
        EXPECT_TRUE(bytes == want.pixels);
    }
}

}  // namespace
}  // namespace corlith::session
