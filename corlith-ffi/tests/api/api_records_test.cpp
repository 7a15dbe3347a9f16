// The API's result records and JSON texts: conversions from the core's records and every writer,
// checked against exact texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "api/api_json.hpp"
#include "api/api_records.hpp"
#include "api/export_format.hpp"

namespace corlith::api {
namespace {

using errors::JobState;

// Feeds hand-made core records to the conversion functions and compares each result with a
// complete expected record or text, so an added, renamed or reordered key fails a test. Nothing is
// shared between the tests, and no cell needs filling. The writers fall into two families with
// different key order: history, group, cache and XMP rows are built as JSON values and come out
// with sorted keys, while catalog entries and presets are written directly in a fixed order.
// Conversions also differ in how they treat bad text: a volume path is repaired, but a catalog
// path that is not UTF-8 is an error.
TEST(ApiRecords, JobStateProgressAndRetryableFollowStateAttemptsAndPolicy) {
    struct Row {
        JobState state;
        std::uint64_t completed, total;
        std::uint32_t attempts, max_attempts;
        const char* state_text;
        float progress;
        bool retryable;
    };
    // Progress is completed divided by total, held within 0 and 1: 9 of 4 gives 1. A job is
    // retryable only when it failed and attempts are below the maximum, so 2 of 3 qualifies and 3
    // of 3 does not; a cancelled job with 2 of 3 does not qualify either.
    const Row rows[] = {
        {JobState::Queued, 3, 0, 0, 3, "queued", 0.0f, false},      // a total of 0 reports 0
        {JobState::Running, 1, 3, 0, 3, "running", 1.0f / 3.0f, false},
        {JobState::Paused, 9, 4, 0, 3, "paused", 1.0f, false},      // more completed than total: 1
        {JobState::Failed, 0, 1, 2, 3, "failed", 0.0f, true},       // attempts left
        {JobState::Failed, 0, 1, 3, 3, "failed", 0.0f, false},      // none left
        {JobState::Failed, 0, 1, 0, 0, "failed", 0.0f, false},      // a policy of no attempts
        {JobState::Cancelled, 0, 1, 2, 3, "cancelled", 0.0f, false},
        {JobState::Completed, 5, 5, 1, 3, "completed", 1.0f, false},
    };
    for (const Row& row : rows) {
        ports::JobRecord r;
        r.id = 42;
        r.kind = "export";
        r.state = row.state;
        r.progress = {row.completed, row.total, std::nullopt};
        r.attempts = row.attempts;
        r.retry = {row.max_attempts, 100};
        JobStateDto dto = job_state_dto(r);
        EXPECT_EQ(dto.state, row.state_text);
        // The floats are compared exactly, which holds for one third because the expected value is
        // divided in the same precision.
        EXPECT_EQ(dto.progress, row.progress) << row.state_text;
        EXPECT_EQ(dto.retryable, row.retryable) << row.state_text << " " << row.attempts;
        EXPECT_EQ(dto.message, std::nullopt);  // absent, not an empty text
    }

    // The state is left at its default, which the expected record below shows to be queued. The
    // message and the item errors are present this time and must keep their order.
    ports::JobRecord r;
    r.id = 7;
    r.kind = "import";
    r.progress = {2, 4, "copying"};
    r.attempts = 1;
    r.item_errors = {{"a.jpg", "copy failed: full"}, {"b.jpg", "x"}};
    EXPECT_EQ(job_state_dto(r), (JobStateDto{7, "import", "queued", 2, 4, 0.5f, "copying", 1, false,
                                             {{"a.jpg", "copy failed: full"}, {"b.jpg", "x"}}}));
    EXPECT_TRUE(job_state_dtos({}).empty());
}

// Values are clamped to 0 to 1 and multiplied by 255. 0.5 gives 127.5 and becomes 128, but the
// telling case is 0.5 / 255: it scales to one half and must become 1, where rounding to even would
// give 0. NaN becomes 0 and the infinities go to the ends of the range.
TEST(ApiRecords, MaskClampScaleAndRoundHalfAwayFromZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> values{0.5f, -1.0f, 2.0f, nan, 1.0f, 0.0f, 0.498f, 0.5f / 255.0f, inf, -inf};
    EXPECT_EQ(mask_bytes(values), (std::vector<std::uint8_t>{128, 0, 255, 0, 255, 0, 127, 1, 255, 0}));
}

// The longer side is brought down to 1920 and the other follows the ratio: 3000 * 1920 / 4000 is
// 1440. A frame already within the limit keeps its size and its buffer.
TEST(ApiRecords, PreviewFittedInto1920OrSharedAsItIs) {
    auto big = std::make_shared<image_cache::PreviewFrame>();
    big->width = 4000;
    big->height = 3000;
    big->rgba.resize(4000u * 3000u * 4u);
    // The four bytes of a pixel share one value, and that value changes from each pixel to the
    // next with a period of 251. As 251 does not divide the row length of 4000, a sample taken one
    // column or one row off gives a different byte.
    for (std::size_t i = 0; i < big->rgba.size(); ++i) big->rgba[i] = static_cast<std::uint8_t>(i / 4 % 251);
    PreviewRgba fitted = preview_rgba(big);
    ASSERT_EQ(fitted.width, 1920u);
    ASSERT_EQ(fitted.height, 1440u);
    ASSERT_EQ(fitted.rgba.size(), 1920u * 1440u * 4u);
    // Output (x, y) samples the source at its pixel centre: trunc((k + 0.5) * 4000 / 1920).
    const std::size_t x = 1919, y = 1000;
    // Doubling both sides keeps the half-pixel offset in whole numbers. Here x gives 3839 * 4000 /
    // 3840, truncated to 3998, and y gives 2001 * 3000 / 2880, truncated to 2084.
    const std::size_t sx = (2 * x + 1) * 4000 / (2 * 1920), sy = (2 * y + 1) * 3000 / (2 * 1440);
    EXPECT_EQ(fitted.rgba.view()[(y * 1920 + x) * 4], big->rgba[(sy * 4000 + sx) * 4]);

    auto small = std::make_shared<image_cache::PreviewFrame>();
    small->width = 720;
    small->height = 480;
    small->rgba.assign(720u * 480u * 4u, 9);
    PreviewRgba same = preview_rgba(small);
    EXPECT_EQ(same.width, 720u);
    EXPECT_EQ(same.height, 480u);
    EXPECT_EQ(same.rgba.data(), small->rgba.data());  // no copy of an unchanged frame
    EXPECT_EQ(same.rgba.size(), small->rgba.size());
}

TEST(ApiRecords, VolumesAndPaletteColours) {
    // The lone byte FF is not valid UTF-8 and is replaced by U+FFFD, the three bytes EF BF BD. The
    // literal is split before CARD because C and A are hexadecimal digits and would otherwise be
    // read as part of the escape.
    EXPECT_EQ(import_volume_dto({"/media/ann/\xff""CARD", "CARD", true}),
              (ImportVolumeDto{"/media/ann/\xEF\xBF\xBD""CARD", "CARD", true}));
    EXPECT_EQ(import_volume_dtos({{"/mnt/x", "x", false}}), (std::vector<ImportVolumeDto>{{"/mnt/x", "x", false}}));
    // The colour channels move to the front and the share goes last as a double. 12.5 is exact in
    // both precisions, so this row checks the order of the fields.
    EXPECT_EQ(palette_color_dto({"#0A0B0C", 12.5f, 10, 11, 12}), (PaletteColorDto{10, 11, 12, "#0A0B0C", 12.5}));
    // Widened, not rounded: the f32 nearest 0.1 keeps its digits.
    EXPECT_EQ(palette_color_dto({"#000000", 0.1f, 0, 0, 0}).share, static_cast<double>(0.1f));
    EXPECT_TRUE(palette_color_dtos({}).empty());
}

TEST(ApiJson, Rfc3339FractionOnlyWhenNotZeroWithTheFewestOf369Digits) {
    using namespace std::chrono;
    const auto base = sys_days{year{2024} / 5 / 1} + hours{12};
    struct Row {
        command::HistoryTimestamp t;
        const char* want;
    };
    // The fraction has three, six or nine digits, so half a second is .500 and not .5. The last
    // row lies before 1970: the seconds are rounded down and not towards zero, which gives
    // 23:59:59 with a positive .500.
    const Row rows[] = {
        {base, "2024-05-01T12:00:00+00:00"},
        {base + milliseconds{250}, "2024-05-01T12:00:00.250+00:00"},
        {base + milliseconds{500}, "2024-05-01T12:00:00.500+00:00"},
        {base + microseconds{1}, "2024-05-01T12:00:00.000001+00:00"},
        {base + nanoseconds{1}, "2024-05-01T12:00:00.000000001+00:00"},
        {sys_days{year{1999} / 12 / 31} + hours{23} + minutes{59} + seconds{59} + nanoseconds{123456789},
         "1999-12-31T23:59:59.123456789+00:00"},
        {sys_days{year{1970} / 1 / 1} - milliseconds{500}, "1969-12-31T23:59:59.500+00:00"},
    };
    for (const Row& row : rows) EXPECT_EQ(rfc3339_utc(row.t), row.want);
}

TEST(ApiJson, HistoryGroupsAndCacheTiersWithSortedKeys) {
    using namespace std::chrono;
    // The number 3 is the command's id and appears as "cmd_3"; the InitedApi tests' helper
    // id_number reads such texts back.
    command::CommandHistoryEntry e1{edit::cmd::AdjustTone{{}, "Exposure"}, 3, sys_days{year{2024} / 5 / 1}, "Exposure"};
    // The row shows the entry's label, which names a quarter turn for what it changed.
    command::CommandHistoryEntry e2{edit::cmd::CropRotate{{}, {}, {}, {90, false, false}}, 12,
                                    sys_days{year{2024} / 5 / 1} + milliseconds{250}, "Rotate 90\u00b0"};
    // The degree sign stands outside the raw strings because an escape is not interpreted inside
    // one. It is written to the JSON as the character itself.
    EXPECT_EQ(json_value_to_string(history_rows({e1, e2})),
              R"([{"command_id":"cmd_3","label":"Exposure","timestamp":"2024-05-01T00:00:00+00:00"},)"
              R"({"command_id":"cmd_12","label":"Rotate 90)" "\u00b0" R"(","timestamp":"2024-05-01T00:00:00.250+00:00"}])");

    // A record gives group id, primary image, members and expanded state, in that order; the
    // writer sorts the keys. A group without members still gets an empty list.
    EXPECT_EQ(json_value_to_string(group_rows({{5, 11, {12, 13}, true}, {6, 20, {}, false}})),
              R"([{"expanded":true,"group_id":5,"member_image_ids":[12,13],"primary_image_id":11},)"
              R"({"expanded":false,"group_id":6,"member_image_ids":[],"primary_image_id":20}])");

    // The byte total and counts agree with the two entries: 64 and 16 make 80, and one of them is
    // protected. The second report passed below is left at its defaults, to show that an empty
    // tier still writes each key.
    image_cache::TierReport tier;
    tier.entries = {{1, 64, 3, true}, {4, 16, 7, false}};
    tier.max_bytes = 268435456;
    tier.max_items = 64;
    tier.total_bytes = 80;
    tier.item_count = 2;
    tier.protected_count = 1;
    tier.evicted_count = 9;
    tier.over_budget = false;
    EXPECT_EQ(json_value_to_string(cache_tier_rows({tier, image_cache::TierReport{}})),
              R"([{"entries":[{"bytes":64,"key":1,"protected":true,"recency":3},)"
              R"({"bytes":16,"key":4,"protected":false,"recency":7}],"evicted_count":9,"item_count":2,)"
              R"("max_bytes":268435456,"max_items":64,"over_budget":false,"protected_count":1,"total_bytes":80},)"
              R"({"entries":[],"evicted_count":0,"item_count":0,"max_bytes":0,"max_items":0,"over_budget":false,)"
              R"("protected_count":0,"total_bytes":0}])");
    EXPECT_EQ(json_value_to_string(history_rows({})), "[]");
}

// An entry with its optional fields left unset. It is returned by value, so a test can change its
// copy without affecting the next. The negative modification time shows that the number must be
// written as signed.
ports::CatalogEntry bare_entry() {
    ports::CatalogEntry e;
    e.image_id = 7;
    e.file_path = "/p/a.jpg";
    e.file_name = "a.jpg";
    e.file_size = 123;
    e.metadata.file_path = "/p/a.jpg";
    e.metadata.file_name = "a.jpg";
    e.last_modified = -5;
    return e;
}

// Absent values are written as null and their keys are kept, so a reader finds the same keys in
// every entry.
TEST(ApiJson, CatalogEntriesInDeclarationOrderWithEveryKey) {
    const std::string bare =
        R"({"image_id":7,"file_path":"/p/a.jpg","file_name":"a.jpg","file_size":123,"metadata":{"file_path":"/p/a.jpg",)"
        R"("file_name":"a.jpg","width":0,"height":0,"camera_make":null,"camera_model":null,"lens_make":null,)"
        R"("lens_model":null,"iso":null,"aperture":null,"shutter_speed":null,"focal_length":null,"date_taken":null,)"
        R"("gps_latitude":null,"gps_longitude":null,"color_space":null,"bits_per_sample":null,"working_space":null},)"
        R"("rating":0,"color_label":null,"flag":null,"last_modified":-5,"imported_at":0,"capture_time":0,)"
        R"("capture_time_fallback":false})";
    EXPECT_EQ(serialize_catalog_entry(bare_entry()).value(), bare);
    EXPECT_EQ(catalog_entries_to_json({}).value(), "[]");

    ports::CatalogEntry full = bare_entry();
    image::ImageInfo& m = full.metadata;
    m.width = 6000;
    m.height = 4000;
    m.camera_make = "Canon";
    m.camera_model = "EOS \"R5\"\n";
    m.lens_make = "Ca\x01non";
    m.lens_model = "RF 24-70mm";
    m.iso = 100;
    // Written as 2.8, the shortest digits that identify the float. Widening it to a double first
    // would print the extra digits of the nearest binary value.
    m.aperture = 2.8f;
    m.shutter_speed = "1/250";
    // A whole number in a float field keeps its ".0" in the text.
    m.focal_length = 50.0f;
    m.date_taken = "2024:05:01 12:00:00";
    m.gps_latitude = 48.1;
    m.gps_longitude = -11.5;
    m.color_space = "sRGB";
    m.bits_per_sample = 14;
    // The enumerator is written by its name, not its number.
    m.working_space = image::WorkingSpace::ProPhoto;
    full.rating = 5;
    full.color_label = 2;
    full.flag = true;
    full.imported_at = 1700000000;
    full.capture_time = 1600000000;
    full.capture_time_fallback = true;
    // The first element is the same text the single-entry writer gave above, so the list adds only
    // brackets and the comma.
    EXPECT_EQ(catalog_entries_to_json({bare_entry(), full}).value(),
              "[" + bare + "," +
                  R"({"image_id":7,"file_path":"/p/a.jpg","file_name":"a.jpg","file_size":123,"metadata":{)"
                  R"("file_path":"/p/a.jpg","file_name":"a.jpg","width":6000,"height":4000,"camera_make":"Canon",)"
                  R"("camera_model":"EOS \"R5\"\n","lens_make":"Ca\u0001non","lens_model":"RF 24-70mm","iso":100,)"
                  R"("aperture":2.8,"shutter_speed":"1/250","focal_length":50.0,"date_taken":"2024:05:01 12:00:00",)"
                  R"("gps_latitude":48.1,"gps_longitude":-11.5,"color_space":"sRGB","bits_per_sample":14,)"
                  R"("working_space":"ProPhoto"},"rating":5,"color_label":2,"flag":true,"last_modified":-5,)"
                  R"("imported_at":1700000000,"capture_time":1600000000,"capture_time_fallback":true}])");

    // One entry whose path is not UTF-8 fails the whole list.
    ports::CatalogEntry bad = bare_entry();
    // C3 opens a two-byte sequence and "(" cannot continue it, so the path is invalid in the
    // middle and not just cut short.
    bad.file_path = "/p/\xC3(.jpg";
    auto r = catalog_entries_to_json({bare_entry(), bad});
    ASSERT_FALSE(r);
    EXPECT_EQ(serialization_failure(r.error()), "Serialization failed: path contains invalid UTF-8 characters");
    ports::CatalogEntry bad_meta = bare_entry();
    // The entry's own path is good here; the copy inside the metadata is checked as well.
    bad_meta.metadata.file_path = "/p/\xFF";
    EXPECT_FALSE(catalog_entries_to_json({bad_meta}));
}

TEST(ApiJson, PresetsFoldersAndAccountStates) {
    // The rows keep the order they were given in, 3 before 1, and a negative time is written as it
    // is.
    EXPECT_EQ(preset_summaries_to_json({{3, "Warm \"soft\"", 1700000000}, {1, "a", -1}}),
              R"([{"preset_id":3,"name":"Warm \"soft\"","updated_at":1700000000},{"preset_id":1,"name":"a","updated_at":-1}])");
    EXPECT_EQ(preset_summaries_to_json({}), "[]");

    ports::PresetPackage package;
    package.preset = {12, "Look", edit::EditSettings{}, 10, 20};
    // The default settings are written by their own writer and spliced into the expected text, so
    // a changed default does not break this test, which is about the package around them.
    const std::string settings = json::write_text(edit::EditSettings{}).value();
    EXPECT_EQ(serialize_preset_package(package).value(),
              R"({"schema_version":1,"preset":{"preset_id":12,"name":"Look","settings":)" + settings +
                  R"(,"created_at":10,"updated_at":20},"migration_log":"","xmp":null,"preview":null})");
    package.xmp = "<x/>";
    package.preview = std::vector<std::uint8_t>{1, 2, 255};
    // The preview bytes become an array of numbers. Searching for the closing part alone is
    // enough, since the rest was compared in full above.
    EXPECT_NE(serialize_preset_package(package).value().find(R"("xmp":"<x/>","preview":[1,2,255]})"), std::string::npos);

    EXPECT_EQ(drive_folders_to_json({}), "[]");
    // A slash in a name is not escaped, and a missing parent is written as null.
    EXPECT_EQ(serialize_drive_folder({"id1", "Trips/2024", std::nullopt}), R"({"id":"id1","name":"Trips/2024","parent_id":null})");
    // The two account states differ in shape: signed out is a bare string, signed in an object
    // with one member named after the state.
    EXPECT_EQ(serialize_account_state(ports::AccountSignedOut{}), "\"SignedOut\"");
    EXPECT_EQ(serialize_account_state(ports::AccountSignedIn{"ann", 1700000000, true}),
              R"({"SignedIn":{"account_id":"ann","access_token_expires_at":1700000000,"needs_refresh":true}})");
}

TEST(ApiJson, XmpReportsListConvertedFirst) {
    EXPECT_EQ(json_value_to_string(xmp_report_to_value({})), R"({"converted":[],"unsupported":[]})");
    // The record holds the unsupported list first, so the output order does not follow the
    // initialiser. Within each list the order is kept.
    ports::XmpReport report{{{"crs:Texture", "no such setting"}}, {{"crs:Exposure2012", "read as Exposure"}, {"b", "c"}}};
    EXPECT_EQ(json_value_to_string(xmp_report_to_value(report)),
              R"({"converted":[{"field":"crs:Exposure2012","reason":"read as Exposure"},{"field":"b","reason":"c"}],)"
              R"("unsupported":[{"field":"crs:Texture","reason":"no such setting"}]})");
}

TEST(ApiRecords, ExportFormatLowerCasedNamesWithTheirQuality) {
    using ports::ExportFormat;
    struct Row {
        std::string_view text;
        std::uint8_t quality;
        // Empty means refusal; only then is the error column compared.
        std::optional<ExportFormatChoice> want;
        std::string_view error;
    };
    // JPEG and WebP carry the requested quality, 0 included, while PNG and TIFF carry 8 whatever
    // was asked, so "tif" with 200 is accepted. Spaces are not trimmed, and the error quotes the
    // lower-cased text: "JPEĞ" is reported as "jpeğ".
    const Row rows[] = {
        {"JPG", 91, ExportFormatChoice{ExportFormat::Jpeg, 91}, ""},
        {"jpeg", 0, ExportFormatChoice{ExportFormat::Jpeg, 0}, ""},
        {"png", 91, ExportFormatChoice{ExportFormat::Png, 8}, ""},
        {"TIFF", 91, ExportFormatChoice{ExportFormat::Tiff, 8}, ""},
        {"tif", 200, ExportFormatChoice{ExportFormat::Tiff, 8}, ""},
        {"WebP", 77, ExportFormatChoice{ExportFormat::Webp, 77}, ""},
        {"gif", 90, std::nullopt, "Unsupported export format: gif"},
        {" jpg", 90, std::nullopt, "Unsupported export format:  jpg"},
        {"JPEĞ", 90, std::nullopt, "Unsupported export format: jpeğ"},
        // Full lower-casing, not per letter: a final capital sigma becomes the final form.
        {"ΑΣ", 90, std::nullopt, "Unsupported export format: ας"},
        {"", 90, std::nullopt, "Unsupported export format: "},
    };
    for (const Row& row : rows) {
        auto r = export_format_for(row.text, row.quality);
        if (row.want) {
            ASSERT_TRUE(r) << row.text;
            EXPECT_EQ(*r, *row.want) << row.text;
        } else {
            ASSERT_FALSE(r) << row.text;
            EXPECT_EQ(r.error(), row.error);
        }
    }
}

}  // namespace
}  // namespace corlith::api
