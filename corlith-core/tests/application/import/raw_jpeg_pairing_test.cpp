// Which files are RAW or JPEG, the EXIF date form, the pairing rule with its 12-hour window, and
// the stacks made from catalog entries (RAW file as primary).
#include "application/import/raw_jpeg_pairing.hpp"

#include <gtest/gtest.h>

#include "import_test_support.hpp"

namespace corlith::import {
namespace {

using testing::entry;
using testing::RecordingCatalog;

TEST(Pairing, FileKinds) {
    struct Case {
        std::string_view name;
        FileKind kind;
    };
    const Case cases[] = {
        {"a.CR2", FileKind::Raw},   {"a.cr3", FileKind::Raw},  {"a.Nef", FileKind::Raw},  {"a.ARW", FileKind::Raw},
        {"a.dng", FileKind::Raw},   {"a.ORF", FileKind::Raw},  {"a.rw2", FileKind::Raw},  {"a.PEF", FileKind::Raw},
        {"a.raf", FileKind::Raw},   {"a.SRW", FileKind::Raw},  {"a.jpg", FileKind::Jpeg}, {"a.JPEG", FileKind::Jpeg},
        {"x.tar.JpG", FileKind::Jpeg}, {"a.png", FileKind::Other}, {"a.tif", FileKind::Other},
        {"a.heic", FileKind::Other}, {"a.xmp", FileKind::Other}, {"jpg", FileKind::Other}, {"a.", FileKind::Other},
        {".jpg", FileKind::Jpeg},   {"a.jpg.mov", FileKind::Other},
    };
    for (const Case& c : cases) EXPECT_EQ(classify_file_kind(c.name), c.kind) << c.name;
    EXPECT_EQ(lowercase_stem("IMG_0001.CR2"), "img_0001");
    EXPECT_EQ(lowercase_stem("Ärger.JPG"), "Ärger");  // only ASCII letters are folded
    EXPECT_EQ(lowercase_stem("NoDot"), "nodot");
}

TEST(Pairing, ExifDateTimes) {
    struct Case {
        std::string_view text;
        std::optional<std::int64_t> seconds;
    };
    const Case cases[] = {
        {"1970:01:01 00:00:00", 0},
        {"2024:02:29 23:59:59", 1'709'251'199},
        {"2024:2:9 3:04:05", 1'707'447'845},
        {"2023:02:29 10:00:00", std::nullopt},  // no such day
        {"2024:13:01 10:00:00", std::nullopt},
        {"2024:01:01 24:00:00", std::nullopt},
        {"2024-01-01 10:00:00", std::nullopt},
        {"2024:01:01 10:00:00Z", std::nullopt},  // the whole text
        {"2024:01:0110:00:00", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_exif_date_time(c.text), c.seconds) << c.text;
}

TEST(Pairing, KeysTakeTheDateTakenWhenItReads) {
    ports::CatalogEntry e = entry(1, "IMG_1.CR2", 5000);
    e.metadata.camera_make = "Canon";
    EXPECT_EQ(pairing_key(e), (PairingKey{"img_1", "Canon", std::nullopt, 5000, FileKind::Raw}));
    const std::pair<std::string, std::int64_t> taken[] = {
        {"  1970:01:01 01:00:00 \n", 3600},  // surrounding white space is trimmed
        {"1970:01:01 1:0:0", 5000},          // shorter than the full form: the modification time
        {"not a date at all here", 5000},
        {"", 5000},
    };
    for (const auto& [text, expected] : taken) {
        e.metadata.date_taken = text;
        EXPECT_EQ(pairing_key(e).capture_time, expected) << text;
    }
}

// Entries as the catalog gives them: the date taken in its own form and the capture time read from
// it; a capture time that fell back to the file time counts as the file time.
TEST(Pairing, KeysTakeTheCatalogsCaptureTimeWhenTheFileRecordedIt) {
    struct Case {
        const char* name;
        std::optional<std::string> taken;
        std::int64_t capture_time;
        bool fallback;
        std::int64_t key;
    };
    const Case cases[] = {
        {"recorded", "2009-07-21 13:03:20", 1'248'181'400, false, 1'248'181'400},
        {"recorded, no date text", std::nullopt, 1'248'181'400, false, 1'248'181'400},
        {"the file time", std::nullopt, 5000, true, 5000},
        {"an EXIF date text first", "2009:07:21 14:03:20", 1'248'181'400, false, 1'248'185'000},
        {"no capture time", std::nullopt, 0, false, 5000},
    };
    for (const Case& c : cases) {
        ports::CatalogEntry e = entry(1, "IMG_1.CR2", 5000);
        e.metadata.date_taken = c.taken;
        e.capture_time = c.capture_time;
        e.capture_time_fallback = c.fallback;
        EXPECT_EQ(pairing_key(e).capture_time, c.key) << c.name;
    }
}

TEST(Pairing, Rule) {
    const std::int64_t t = 1'700'000'000;
    const PairingKey jpeg{"a", "Canon", "EOS R5", t, FileKind::Jpeg};
    const PairingKey raw{"a", "Canon", "EOS R5", t, FileKind::Raw};
    struct Case {
        const char* name;
        PairingKey other;
        bool pairs;
    };
    const auto with = [&](auto change) {
        PairingKey k = raw;
        change(k);
        return k;
    };
    const Case cases[] = {
        {"same shot", raw, true},
        {"12 hours later", with([&](PairingKey& k) { k.capture_time = t + 43'200; }), true},
        {"12 hours earlier", with([&](PairingKey& k) { k.capture_time = t - 43'200; }), true},
        {"a second too late", with([&](PairingKey& k) { k.capture_time = t + 43'201; }), false},
        {"stem in other case", with([&](PairingKey& k) { k.stem = "A"; }), true},
        {"other stem", with([&](PairingKey& k) { k.stem = "b"; }), false},
        {"other make", with([&](PairingKey& k) { k.camera_make = "Nikon"; }), false},
        {"make in other case", with([&](PairingKey& k) { k.camera_make = "CANON"; }), false},
        {"no make", with([&](PairingKey& k) { k.camera_make.reset(); }), true},
        {"other model", with([&](PairingKey& k) { k.camera_model = "EOS R6"; }), false},
        {"no model", with([&](PairingKey& k) { k.camera_model.reset(); }), true},
        {"two JPEGs", with([&](PairingKey& k) { k.kind = FileKind::Jpeg; }), false},
        {"other file", with([&](PairingKey& k) { k.kind = FileKind::Other; }), false},
        {"times at the ends of the range", with([&](PairingKey& k) { k.capture_time = INT64_MIN; }), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_raw_jpeg_pair(jpeg, c.other), c.pairs) << c.name;
        EXPECT_EQ(is_raw_jpeg_pair(c.other, jpeg), c.pairs) << c.name;
    }
    EXPECT_FALSE(is_raw_jpeg_pair({"a", {}, {}, INT64_MAX, FileKind::Raw}, {"a", {}, {}, INT64_MIN, FileKind::Jpeg}));
}

TEST(Pairing, StacksHaveTheRawFileAsPrimary) {
    RecordingCatalog catalog;
    const std::vector<ports::CatalogEntry> entries = {
        entry(1, "a.jpg"),  entry(2, "b.JPG"),          entry(3, "A.CR2"), entry(4, "a.png"),
        entry(5, "a.NEF"),  entry(6, "c.CR2"),          entry(7, "b.cr3"), entry(8, "b.jpeg"),
        entry(9, "d.jpg", 0), entry(10, "d.dng", 50'000),  // too far apart
    };
    EXPECT_EQ(group_raw_jpeg_pairs(catalog, entries).value(), 4u);
    // Stems in the order they first appear. A.CR2 and a.NEF both match a.jpg: one stack, the first
    // RAW its primary (two stacks would put a.jpg into two). b.cr3 takes the first of its JPEGs.
    const std::vector<RecordingCatalog::Group> expected = {{3, {1, 5}}, {7, {2}}};
    EXPECT_EQ(catalog.groups, expected);

    catalog.group_error = ports::CatalogError::not_found("image img_3");
    auto failed = group_raw_jpeg_pairs(catalog, entries);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "Not found: image img_3");
    EXPECT_EQ(group_raw_jpeg_pairs(catalog, {}).value(), 0u);
}

}  // namespace
}  // namespace corlith::import
