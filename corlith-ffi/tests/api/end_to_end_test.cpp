// A session as a user works it, every answer checked: start on an empty data folder, import a
// folder of photographs and a camera RAW file, search, open one, edit, undo, look at the preview,
// save a preset, apply it to another image, copy settings on, and export two images.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "api_test_support.hpp"
#include "catalog/catalog_adapter.hpp"

namespace corlith::api {
namespace {

using testing::err;
using testing::id_number;
using testing::ok;
namespace fx = velquin::fixtures;

TEST(ApiEndToEnd, ImportEditPresetSyncAndExport) {
    CORLITH_REQUIRE_FRESH_CELLS();
    testing::TempFolder data;
    const auto db = data.path() / "Velquin" / "catalog.db";
    ok(init_editor(db.string()), "init");

    const auto photos = data.path() / "photos";
    std::filesystem::create_directories(photos);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(fx::write_jpeg(photos / ("shot_" + std::to_string(i) + ".jpg"), fx::gradient(160 + 16 * i, 120), 90));
    ASSERT_TRUE(fx::write_dng(photos / "raw_1.dng", fx::DngOptions{}));
    EXPECT_EQ(ok(import_catalog_folder(photos.string(), true), "import"), 4u);

    const nlohmann::json found = nlohmann::json::parse(ok(search_catalog(R"({"text":"shot*","sort":"file_name"})"), "search"));
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0]["file_name"], "shot_0.jpg");
    // Registering reads file facts, the pixel size and the shot a file records: none in these JPEGs.
    EXPECT_EQ(found[0]["metadata"]["width"], 160);
    EXPECT_EQ(found[0]["metadata"]["height"], 120);
    const std::string first_path = found[0]["file_path"], second_path = found[1]["file_path"];
    const std::uint64_t first_catalog_id = found[0]["image_id"], second_catalog_id = found[1]["image_id"],
                        third_catalog_id = found[2]["image_id"];
    const nlohmann::json raw = nlohmann::json::parse(ok(search_catalog(R"({"text":"raw_1.dng"})"), "search raw"));
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_TRUE(found[0]["metadata"]["camera_make"].is_null());
    EXPECT_TRUE(found[0]["capture_time_fallback"].get<bool>());
    EXPECT_EQ(raw[0]["metadata"]["camera_make"], fx::DngOptions{}.make);
    EXPECT_FALSE(raw[0]["capture_time_fallback"].get<bool>());
    // The RAW file's thumbnail is its embedded JPEG; the file itself opens through the RAW decoder.
    const auto raw_thumbnail = ok(get_thumbnail(raw[0]["image_id"].get<std::uint64_t>()), "raw thumbnail");
    ASSERT_TRUE(raw_thumbnail && raw_thumbnail->size() > 2);
    EXPECT_EQ((*raw_thumbnail)[0], 0xFF);
    EXPECT_EQ((*raw_thumbnail)[1], 0xD8);
    const std::string raw_image = ok(open_image(raw[0]["file_path"].get<std::string>()), "open raw");
    const nlohmann::json raw_info = nlohmann::json::parse(ok(get_active_image_info(), "raw info").value_or("null"));
    EXPECT_EQ(raw_info["file_name"], "raw_1.dng");
    EXPECT_EQ(raw_info["image_id"], raw_image);
    EXPECT_GT(raw_info["width"].get<int>(), 0);
    // The size the catalog registered is the one opening reports.
    EXPECT_EQ(raw[0]["metadata"]["width"], raw_info["width"]);
    EXPECT_EQ(raw[0]["metadata"]["height"], raw_info["height"]);

    // Open, edit three times, undo the last edit.
    const std::string image = ok(open_image(first_path), "open");
    EXPECT_EQ(ok(get_active_image_info(), "info"),
              R"({"ai_masks":[],"file_name":"shot_0.jpg","height":120,"image_id":")" + image + R"(","width":160})");
    const std::string c1 = ok(execute_command(R"({"AdjustTone":{"deltas":[{"param_id":"exposure","old_value":0,"new_value":0.7}],"label":"Exposure"}})"), "exposure");
    const std::string c2 = ok(execute_command(R"({"AdjustTone":{"deltas":[{"param_id":"contrast","old_value":0,"new_value":25}],"label":"Contrast"}})"), "contrast");
    const std::string c3 = ok(execute_command(R"({"WhiteBalance":{"old_temperature":0,"new_temperature":15,"old_tint":0,"new_tint":0}})"), "white balance");
    EXPECT_EQ(std::set<std::string>({c1, c2, c3}).size(), 3u);
    EXPECT_EQ(ok(undo(), "undo"), c3);
    EXPECT_TRUE(ok(can_redo(), "can_redo"));
    EXPECT_EQ(ok(current_history_index(), "index"), 1u);
    const nlohmann::json history = nlohmann::json::parse(ok(get_history_summary(), "history"));
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[1]["label"], "Contrast");

    auto preview = ok(get_preview_rgba(), "preview");
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->width, 160u);
    EXPECT_EQ(preview->height, 120u);
    ASSERT_EQ(preview->rgba.size(), 160u * 120u * 4u);
    EXPECT_EQ(preview->rgba.data()[3], 255);  // alpha 1 after the output stage
    const std::string params = ok(get_active_params(), "params").value_or("");
    EXPECT_NE(params.find(R"("exposure":0.7)"), std::string::npos) << params;
    EXPECT_NE(params.find(R"("contrast":25.0)"), std::string::npos) << params;
    EXPECT_NE(params.find(R"("temperature":0.0)"), std::string::npos) << params;  // undone

    // Save the look as the presets panel does (flat form) and apply it to the second image.
    const std::string preset = ok(save_preset("Bright", R"({"exposure":0.7,"contrast":25})"), "save preset");
    const nlohmann::json presets = nlohmann::json::parse(ok(list_presets(), "presets"));
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets[0]["name"], "Bright");
    const nlohmann::json package = nlohmann::json::parse(ok(load_preset(id_number(preset)), "load").value_or("null"));
    const std::string settings = package["preset"]["settings"].dump();

    const std::string second = ok(open_image(second_path), "open second");
    EXPECT_EQ(ok(apply_edit_settings(settings), "apply"),
              R"([{"image_id":)" + std::to_string(second_catalog_id) +
                  R"(,"policy":"overwrite","changed":true,"warnings":[],"error":null}])");
    EXPECT_EQ(ok(apply_edit_settings(settings), "apply again"),
              R"([{"image_id":)" + std::to_string(second_catalog_id) +
                  R"(,"policy":"overwrite","changed":false,"warnings":[],"error":null}])");

    // Copy its basic tone on to the third image.
    EXPECT_EQ(ok(sync_settings(second_catalog_id, R"([{"image_id":)" + std::to_string(third_catalog_id) + R"(,"policy":"overwrite"}])",
                               R"({"basic_tone":true})"),
                 "sync"),
              R"([{"image_id":)" + std::to_string(third_catalog_id) +
                  R"(,"policy":"overwrite","changed":true,"warnings":[],"error":null}])");
    EXPECT_EQ(err(sync_settings(first_catalog_id, R"([{"image_id":)" + std::to_string(third_catalog_id) + "}]", "{}")),
              "Sync failed: No categories selected for sync");
    // The RAW file was opened but never edited: nothing is stored for it.
    const std::uint64_t raw_catalog_id = raw[0]["image_id"];
    EXPECT_EQ(err(sync_settings(raw_catalog_id, R"([{"image_id":)" + std::to_string(third_catalog_id) + "}]",
                                R"({"basic_tone":true})")),
              "Sync failed: Source image " + std::to_string(raw_catalog_id) + " has no saved edit settings");

    // The stored records, read back through the catalog itself: the first image keeps the edits it
    // was left with, the third those copied onto it.
    {
        auto catalog = catalog::CatalogAdapter::open(db);
        ASSERT_TRUE(catalog);
        auto first = (*catalog)->load_edit_settings(first_catalog_id);
        ASSERT_TRUE(first && *first);
        EXPECT_FLOAT_EQ((**first).basic_tone.exposure, 0.7f);
        EXPECT_FLOAT_EQ((**first).basic_tone.contrast, 25.0f);
        EXPECT_FLOAT_EQ((**first).white_balance.temperature, 0.0f) << "undone";
        auto third = (*catalog)->load_edit_settings(third_catalog_id);
        ASSERT_TRUE(third && *third);
        EXPECT_FLOAT_EQ((**third).basic_tone.exposure, 0.7f);
        EXPECT_FLOAT_EQ((**third).basic_tone.contrast, 25.0f);
    }

    // Export both opened images (the export batch is not part of this build).
    const auto out = data.path() / "export";
    std::filesystem::create_directories(out);
    ok(export_image(id_number(image), (out / "first.jpg").string(), "jpeg", 85), "export first");
    ok(export_image(id_number(second), (out / "second.png").string(), "PNG", 85), "export second");
    auto reopened = open_image((out / "first.jpg").string());
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_EQ(ok(get_active_image_info(), "exported info"),
              R"({"ai_masks":[],"file_name":"first.jpg","height":120,"image_id":")" + *reopened + R"(","width":160})");
    ASSERT_TRUE(open_image((out / "second.png").string()));
    EXPECT_TRUE(std::filesystem::file_size(out / "second.png") > 0);

    // The export batch over two catalog images, each rendered with its own edits.
    const auto batch_out = data.path() / "batch";
    const std::string profile = R"({"name":"p","format":"Png","quality":8,"filename_template":"{image_name}_x",)"
                                R"("collision_policy":"AutoRename","watermark_layers":[]})";
    const std::uint64_t job = ok(export_batch({second_catalog_id, third_catalog_id}, batch_out.string(), profile,
                                              std::nullopt), "export batch");
    const auto state = ok(get_job_state(job), "batch job");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->state, "completed");
    EXPECT_EQ(state->completed, 2u);
    EXPECT_TRUE(state->item_errors.empty()) << state->item_errors.front().message;
    std::size_t written = 0;
    for (const auto& e : std::filesystem::directory_iterator(batch_out)) {
        EXPECT_TRUE(e.path().filename().string().ends_with("_x.png")) << e.path();
        ASSERT_TRUE(open_image(e.path().string())) << e.path();
        ++written;
    }
    EXPECT_EQ(written, 2u);
}

}  // namespace
}  // namespace corlith::api
