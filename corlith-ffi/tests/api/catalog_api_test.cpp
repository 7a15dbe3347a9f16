// The catalog, preset and XMP functions through the real stores on a temporary database.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>

#include "api/api_json.hpp"
#include "api/catalog_gate.hpp"
#include "api_test_support.hpp"
#include "domain/edit/api_readers.hpp"
#include "domain/json/record.hpp"
#include "job_store/job_store_adapter.hpp"
#include "xmp/xmp_adapter.hpp"

namespace corlith::api {
namespace {

using testing::err;
using testing::id_number;
using testing::InitedApi;
using testing::ok;
namespace fx = velquin::fixtures;

class ApiCatalog : public InitedApi {
protected:
    // Two JPEGs and a DNG with a JPEG of the same name beside it (a RAW+JPEG pair).
    std::filesystem::path make_folder() {
        const auto folder = data.path() / "photos";
        write_jpeg("photos/beach.jpg", 80, 60);
        write_jpeg("photos/sub/forest.jpg", 60, 80);
        write_camera_jpeg("photos/pair.jpg", 32, 24);
        fx::DngOptions dng;
        EXPECT_TRUE(fx::write_dng(folder / "pair.dng", dng));
        return folder;
    }
    nlohmann::json search(const std::string& query) {
        return nlohmann::json::parse(ok(search_catalog(query), "search"));
    }
};

TEST_F(ApiCatalog, ImportSearchAndTheEntriesExactText) {
    EXPECT_EQ(ok(search_catalog("{}"), "empty search"), "[]");
    const auto folder = make_folder();
    EXPECT_EQ(ok(import_catalog_folder(folder.string(), false), "import"), 3u);
    EXPECT_EQ(ok(import_catalog_folder(folder.string(), true), "import again"), 1u);  // only the subfolder's file is new

    const nlohmann::json all = search("{}");
    ASSERT_EQ(all.size(), 4u);
    // Newest import first without a sort key.
    EXPECT_EQ(all[0]["file_name"], "forest.jpg");

    const nlohmann::json beach = search(R"({"text":"beach"})");
    ASSERT_EQ(beach.size(), 1u);
    const nlohmann::json& e = beach[0];
    const std::string path = (folder / "beach.jpg").string();
    // Every member in declaration order. Registering a folder reads file facts and the pixel size
    // only, so the metadata holds the size and every optional value is null.
    const std::string want =
        R"([{"image_id":)" + e["image_id"].dump() + R"(,"file_path":")" + path + R"(","file_name":"beach.jpg","file_size":)" +
        std::to_string(std::filesystem::file_size(path)) + R"(,"metadata":{"file_path":")" + path +
        R"(","file_name":"beach.jpg","width":80,"height":60,"camera_make":null,"camera_model":null,"lens_make":null,)"
        R"("lens_model":null,"iso":null,"aperture":null,"shutter_speed":null,"focal_length":null,"date_taken":null,)"
        R"("gps_latitude":null,"gps_longitude":null,"color_space":null,"bits_per_sample":null,"working_space":null},)"
        R"("rating":0,)"
        R"("color_label":null,"flag":null,"last_modified":)" + e["last_modified"].dump() + R"(,"imported_at":)" +
        e["imported_at"].dump() + R"(,"capture_time":)" + e["last_modified"].dump() + R"(,"capture_time_fallback":true}])";
    EXPECT_EQ(ok(search_catalog(R"({"text":"beach"})"), "search"), want);

    // The query the catalog panel sends for an empty search field.
    const nlohmann::json panel = search(R"({"text":null,"min_rating":null,"color_label":null,"flag":null,)"
                                        R"("folder":null,"limit":200,"sort":"capture_time","sort_descending":true})");
    EXPECT_EQ(panel.size(), 4u);
    EXPECT_EQ(search(R"({"limit":2,"sort":"file_name"})")[1]["file_name"], "forest.jpg");
    EXPECT_EQ(search(R"({"folder":")" + (folder / "sub").string() + R"("})").size(), 1u);
    // A typed file name is a search word, not a syntax error.
    EXPECT_EQ(search(R"({"text":"pair.dng"})").size(), 1u);

    EXPECT_EQ(err(search_catalog(R"({"sort":"Rating"})")),
              "Invalid query JSON: unknown variant `Rating`, expected one of `capture_time`, `import_time`, "
              "`file_name`, `modified_time`, `rating`, `flag`, `color_label` at line 1 column 16");
    EXPECT_EQ(err(search_catalog(R"({"flag":1})")), "Invalid query JSON: invalid type: integer `1`, expected a boolean at line 1 column 9");
}

TEST_F(ApiCatalog, ThumbnailsRemovalGroupsAndStacks) {
    ok(import_catalog_folder(make_folder().string(), true), "import");
    const nlohmann::json all = search("{}");
    std::uint64_t beach = 0, pair_jpg = 0, pair_dng = 0;
    for (const auto& e : all) {
        if (e["file_name"] == "beach.jpg") beach = e["image_id"];
        if (e["file_name"] == "pair.jpg") pair_jpg = e["image_id"];
        if (e["file_name"] == "pair.dng") pair_dng = e["image_id"];
    }
    auto thumb = ok(get_thumbnail(beach), "thumbnail");
    ASSERT_TRUE(thumb);
    ASSERT_GE(thumb->size(), 3u);
    EXPECT_EQ((*thumb)[0], 0xFF);
    EXPECT_EQ((*thumb)[1], 0xD8);
    EXPECT_EQ(ok(get_thumbnail(999999), "no thumbnail"), std::nullopt);

    // The RAW file is the pair's primary.
    const nlohmann::json groups = nlohmann::json::parse(ok(list_groups(), "groups"));
    ASSERT_EQ(groups.size(), 1u);
    const std::uint64_t group = groups[0]["group_id"];
    EXPECT_EQ(ok(list_groups(), "groups"), R"([{"expanded":false,"group_id":)" + std::to_string(group) +
                                               R"(,"member_image_ids":[)" + std::to_string(pair_jpg) +
                                               R"(],"primary_image_id":)" + std::to_string(pair_dng) + "}]");
    ok(set_stack_state(group, true), "expand");
    ok(set_group_primary(group, pair_jpg), "primary");
    EXPECT_EQ(ok(list_groups(), "groups"), R"([{"expanded":true,"group_id":)" + std::to_string(group) +
                                               R"(,"member_image_ids":[)" + std::to_string(pair_dng) +
                                               R"(],"primary_image_id":)" + std::to_string(pair_jpg) + "}]");
    EXPECT_TRUE(err(set_group_primary(group, beach)).starts_with("Set group primary failed: ")) << err(set_group_primary(group, beach));

    ok(remove_catalog_entry(beach), "remove");
    EXPECT_EQ(search("{}").size(), 3u);
    EXPECT_EQ(ok(get_thumbnail(beach), "removed thumbnail"), std::nullopt);
}

// The pixels of an image's mask layers lie beside the catalog, named by its id: removing the image
// takes them along, and only them (a longer id starting with the same digits is another image's);
// clearing the catalog takes every image's, and a file of another kind stays.
TEST_F(ApiCatalog, RemovedImagesTakeTheirMaskFilesAlong) {
    namespace fs = std::filesystem;
    write_jpeg("masked/a.jpg", 48, 32);
    write_jpeg("masked/b.jpg", 40, 30);
    ok(import_catalog_folder((data.path() / "masked").string(), false), "import");
    std::map<std::string, std::uint64_t> ids;
    for (const auto& e : search("{}")) ids[e["file_name"]] = e["image_id"];
    const std::uint64_t a = ids.at("a.jpg"), b = ids.at("b.jpg");
    const fs::path masks = fs::path(db_path) += ".masks";
    const auto files_of = [&](std::uint64_t id) {
        int n = 0;
        std::error_code ec;
        for (const auto& f : fs::directory_iterator(masks, ec))
            n += f.path().filename().string().starts_with(std::to_string(id) + "-");
        return n;
    };
    for (const char* name : {"a.jpg", "b.jpg"}) {
        ok(open_image((data.path() / "masked" / name).string()), name);
        ok(generate_ai_mask("subject", std::nullopt), "subject");
        ok(generate_ai_mask("background", std::nullopt), "background");
    }
    ASSERT_EQ(files_of(a), 2);
    ASSERT_EQ(files_of(b), 2);
    const fs::path longer = masks / (std::to_string(a) + "7-6d.mask"), own = masks / "notes.txt";
    for (const fs::path& p : {longer, own}) std::ofstream(p) << "x";

    ok(remove_catalog_entry(a), "remove");
    EXPECT_EQ(files_of(a), 0);
    EXPECT_EQ(files_of(b), 2);
    EXPECT_TRUE(fs::exists(longer));

    EXPECT_EQ(ok(clear_catalog(), "clear"), 1u);
    EXPECT_EQ(files_of(b), 0);
    EXPECT_FALSE(fs::exists(longer));
    EXPECT_TRUE(fs::exists(own));
    // The open image has left the catalog: a new layer is refused and leaves no pixels behind.
    EXPECT_TRUE(err(generate_ai_mask("subject", std::nullopt)).starts_with("Catalog error: "));
    EXPECT_EQ(files_of(b), 0);
}

TEST_F(ApiCatalog, StoreFailuresCarryTheFunctionsPrefix) {
    ok(import_catalog_folder(make_folder().string(), true), "import");
    const std::string before = ok(search_catalog("{}"), "search");
    struct Row {
        std::string got, want;
    };
    const Row rows[] = {
        {err(remove_catalog_entry(999)), "Remove catalog entry failed: Not found: img_999"},
        {err(set_stack_state(77, true)), "Set stack state failed: Not found: grp_77"},
        {err(set_group_primary(77, 1)), "Set group primary failed: Database error: image img_1 is not a member of group grp_77"},
        {err(delete_preset(12)), "Delete preset failed: Not found: preset prs_12"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.got, row.want);
    EXPECT_EQ(ok(search_catalog("{}"), "search"), before);
}

TEST_F(ApiCatalog, ClearingWaitsForQueuedAndRunningJobsNotPausedOnes) {
    ok(import_catalog_folder(make_folder().string(), true), "import");
    const std::uint64_t queued_import = ok(create_import_job(0), "import job");
    EXPECT_EQ(err(clear_catalog()), "Cannot clear catalog while jobs are running");
    ok(cancel_import(queued_import), "cancel import");

    const std::uint64_t job = ok(create_job("export", 2), "job");
    EXPECT_EQ(err(clear_catalog()), "Cannot clear catalog while jobs are running");
    ok(start_job(job), "start");
    EXPECT_EQ(err(clear_catalog()), "Cannot clear catalog while jobs are running");
    ok(complete_job(job), "complete");
    EXPECT_EQ(search("{}").size(), 4u);  // refused calls cleared nothing

    EXPECT_EQ(ok(clear_catalog(), "clear"), 4u);
    EXPECT_EQ(ok(search_catalog("{}"), "search"), "[]");
    EXPECT_EQ(ok(clear_catalog(), "clear again"), 0u);
}

// The job lists cannot see an import that starts after clear_catalog looked at them: imports and
// the clearing exclude each other at the catalog gate.
TEST_F(ApiCatalog, ClearingAndImportingExcludeEachOther) {
    const auto folder = make_folder();
    {
        const auto importing = catalog_gate().registering();  // as an import in progress holds it
        EXPECT_EQ(err(clear_catalog()), "Cannot clear catalog while jobs are running");
    }
    std::future<ApiResult<std::uint32_t>> import;
    {
        auto clearing = catalog_gate().try_clearing();  // as a clearing in progress holds it
        ASSERT_TRUE(clearing.owns_lock());
        import = std::async(std::launch::async, [&] { return import_catalog_folder(folder.string(), true); });
        EXPECT_EQ(import.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        EXPECT_EQ(ok(search_catalog("{}"), "search"), "[]");
    }
    EXPECT_EQ(ok(import.get(), "import"), 4u);
    EXPECT_EQ(ok(clear_catalog(), "clear"), 4u);
}

TEST(ApiCatalogRestart, AJobLeftRunningByAnEarlierRunComesBackPausedAndBlocksNothing) {
    CORLITH_REQUIRE_FRESH_CELLS();
    testing::TempFolder data;
    const auto db = data.path() / "catalog.db";
    {
        auto store = job_store::JobStoreAdapter::open(db);
        ASSERT_TRUE(store) << store.error();
        ports::JobRecord old;
        old.id = 5;
        old.kind = "import";
        old.state = errors::JobState::Running;
        old.progress = {3, 10, std::nullopt};
        ASSERT_TRUE((*store)->save_job(old));
    }
    ok(init_editor(db.string()), "init");
    EXPECT_EQ(ok(restore_import_jobs(), "restore"), 1u);
    const auto jobs = ok(list_import_jobs(), "jobs");
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].state, "paused");
    EXPECT_EQ(jobs[0].progress, 0.3f);
    EXPECT_EQ(ok(clear_catalog(), "clear"), 0u);
}

TEST_F(ApiCatalog, PresetsRoundTripThroughTheStore) {
    EXPECT_EQ(ok(list_presets(), "list"), "[]");
    EXPECT_EQ(ok(load_preset(12345), "load unknown"), std::nullopt);

    // The flat form the presets panel sends, and the sectioned form of an XMP import.
    const std::string flat = ok(save_preset("Warm", R"({"exposure":0.5,"temperature":12,"sharpening":30})"), "flat");
    const std::string sectioned = ok(save_preset("Cool \"blue\"", R"({"schema_version":1,"white_balance":{"temperature":-20},"extra":[1]})"),
                                     "sectioned");
    EXPECT_TRUE(flat.starts_with("prs_")) << flat;
    EXPECT_NE(flat, sectioned);

    const nlohmann::json list = nlohmann::json::parse(ok(list_presets(), "list"));
    ASSERT_EQ(list.size(), 2u);
    for (const auto& p : list) EXPECT_EQ(p.size(), 3u) << p.dump();  // preset_id, name, updated_at
    const std::string warm = ok(load_preset(id_number(flat)), "load").value_or("");
    const nlohmann::json w = nlohmann::json::parse(warm);
    EXPECT_EQ(w["preset"]["name"], "Warm");
    EXPECT_EQ(w["preset"]["settings"]["basic_tone"]["exposure"], 0.5);
    EXPECT_EQ(w["preset"]["settings"]["white_balance"]["temperature"], 12.0);
    EXPECT_EQ(w["preset"]["settings"]["detail"]["sharpening"], 30.0);
    // The package is written before the store gives it its id: the stored text keeps 0, the list
    // carries the row's id.
    EXPECT_EQ(w["preset"]["preset_id"], 0);
    EXPECT_EQ(w["preset"]["created_at"], w["preset"]["updated_at"]);
    EXPECT_TRUE(list[0]["preset_id"] == id_number(flat) || list[1]["preset_id"] == id_number(flat)) << list.dump();
    EXPECT_TRUE(warm.ends_with(R"(,"migration_log":"","xmp":null,"preview":null})")) << warm;
    const nlohmann::json c = nlohmann::json::parse(ok(load_preset(id_number(sectioned)), "load").value_or("null"));
    EXPECT_EQ(c["preset"]["name"], "Cool \"blue\"");
    EXPECT_EQ(c["preset"]["settings"]["extra"], nlohmann::json::parse("[1]"));  // unknown members travel along

    EXPECT_EQ(err(save_preset("bad", R"({"schema_version":1,"schema_version":1})")),
              "Invalid settings JSON: duplicate field `schema_version` at line 1 column 36");
    // Only an object may be the flat form; for anything else the sectioned reader's message stands.
    EXPECT_EQ(err(save_preset("bad", "42")),
              "Invalid settings JSON: invalid type: integer `42`, expected struct EditSettings at line 1 column 2");

    ok(delete_preset(id_number(flat)), "delete");
    EXPECT_EQ(nlohmann::json::parse(ok(list_presets(), "list")).size(), 1u);
    EXPECT_EQ(ok(load_preset(id_number(flat)), "deleted"), std::nullopt);
}

TEST_F(ApiCatalog, XmpRoundTripAndThePresetItBecomes) {
    const std::string exported = ok(xmp_export(R"({"schema_version":1,"basic_tone":{"exposure":1.25,"contrast":-10}})"), "export");
    const nlohmann::json e = nlohmann::json::parse(exported);
    EXPECT_TRUE(exported.starts_with(R"({"report":{"converted":)")) << exported.substr(0, 80);
    ASSERT_TRUE(e["xmp"].is_string());
    const std::string xmp = e["xmp"];
    EXPECT_NE(xmp.find("Exposure"), std::string::npos);

    const std::string imported = ok(xmp_import(xmp), "import");
    EXPECT_TRUE(imported.starts_with(R"({"report":{"converted":)")) << imported.substr(0, 80);
    const nlohmann::json i = nlohmann::json::parse(imported);
    EXPECT_EQ(i["settings"]["basic_tone"]["exposure"], 1.25);
    EXPECT_EQ(i["settings"]["basic_tone"]["contrast"], -10.0);
    // A value result: every object's keys sorted.
    const std::string settings_text = i["settings"].dump();
    EXPECT_EQ(settings_text, nlohmann::json::parse(settings_text).dump());
    EXPECT_LT(imported.find(R"("basic_tone")"), imported.find(R"("color_grading")"));

    // What the presets panel does with an imported file: the settings member, saved as a preset.
    const std::string id = ok(save_preset("From XMP", i["settings"].dump()), "save");
    const nlohmann::json p = nlohmann::json::parse(ok(load_preset(id_number(id)), "load").value_or("null"));
    EXPECT_EQ(p["preset"]["settings"]["basic_tone"]["exposure"], 1.25);

    EXPECT_TRUE(err(xmp_import("<not xml")).starts_with("XMP import failed: XMP parse error: ")) << err(xmp_import("<not xml"));
    EXPECT_EQ(err(xmp_export(R"({"schema_version":"1"})")),
              "Invalid settings JSON: invalid type: string \"1\", expected u32 at line 1 column 21");
}

// The answer is written part by part, the kept attributes moved rather than copied, yet it is the
// same text as the value result of the report and the settings: keys in byte order everywhere,
// texts escaped alike.
TEST_F(ApiCatalog, XmpImportAnswersTheValueResultOfReportAndSettings) {
    const std::string doc =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\""
        " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
        " crs:Zeta=\"z &amp; &quot;q&quot;&#9;\" crs:Alpha=\"&#10;line \xC3\xA9\" crs:Exposure2012=\"+0.5\""
        " crs:Highlights2012=\"-40\" crs:Bogus2012=\"\\u0041\" crs:Contrast=\"abc\" xmp:Label=\"Red\" dc:rights=\"\xE2\x82\xAC\""
        " crs:ToneCurve=\"0,0; 128,140; 255,255\" crs:IncrementalTint=\"-4\" xmp:Nick=\"\">"
        "<crs:Look><rdf:Description crs:Name=\"Vivid\"/></crs:Look><dc:subject><rdf:Bag><rdf:li>a</rdf:li></rdf:Bag></dc:subject>"
        "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">By the sea &amp; \"far\"</rdf:li></rdf:Alt></dc:description>"
        "</rdf:Description></rdf:RDF></x:xmpmeta>";
    auto converted = xmp::xmp_to_settings(doc);
    ASSERT_TRUE(converted) << converted.error().text;
    ASSERT_EQ(converted->settings.extra_members.size(), 5u);
    ASSERT_EQ(converted->report.unsupported.size(), 4u);
    const std::string want = json_value_to_string(json::Object{
        {"report", xmp_report_to_value(converted->report)},
        {"settings", json::write_tree(converted->settings)},
    });
    EXPECT_EQ(ok(xmp_import(doc), "import"), want);
    // The answer is given the caption and the copyright rather than copies: both are there.
    EXPECT_NE(want.find(R"("caption":"By the sea & \"far\"")"), std::string::npos) << want;
    EXPECT_NE(want.find("\"copyright\":\"\xE2\x82\xAC\""), std::string::npos) << want;

    // The limit of an XMP file reaches the caller as the converter's refusal.
    EXPECT_EQ(err(xmp_import(std::string(xmp::kMaxXmpDocumentBytes + 1, ' '))),
              "XMP import failed: XMP parse error: the document is 8388609 bytes, larger than the 8 MiB "
              "(8388608 bytes) an XMP file may have");
}

}  // namespace
}  // namespace corlith::api
