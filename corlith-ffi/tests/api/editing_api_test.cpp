// The editing functions on a session built by init_editor: opening, commands and the history,
// previews, the palette, AI masks and their layers, parameters and the cache functions.
#include <gtest/gtest.h>

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "api/core_shutdown.hpp"
#include "api_test_support.hpp"
#include "segmentation/heuristic_masks.hpp"

extern char** environ;

namespace corlith::api {
namespace {

using testing::err;
using testing::id_number;
using testing::InitedApi;
using testing::ok;

std::string exposure_command(double old_value, double new_value) {
    return R"({"AdjustTone":{"deltas":[{"param_id":"exposure","old_value":)" + std::to_string(old_value) +
           R"(,"new_value":)" + std::to_string(new_value) + R"(}],"label":"Exposure"}})";
}

std::vector<std::uint8_t> preview_bytes() {
    auto p = ok(get_preview_rgba(), "preview");
    if (!p) return {};
    return {p->rgba.data(), p->rgba.data() + p->rgba.size()};
}

class ApiEditing : public InitedApi {};

// The active parameters as JSON, and the history's labels, oldest first.
nlohmann::json active_params() { return nlohmann::json::parse(ok(get_active_params(), "params").value_or("null")); }
std::vector<std::string> history_labels() {
    std::vector<std::string> out;
    for (const auto& row : nlohmann::json::parse(ok(get_history_summary(), "history"))) out.push_back(row["label"]);
    return out;
}

// Where the child process finds the parent's catalog and photo, and what it does:
// "<catalog>\n<photo>\n<step>".
constexpr const char* kEditsChildVariable = "VELQUIN_API_EDITS_CHILD";

// Runs in a process of its own, started by the test below on its catalog once the test's own core
// has shut down (one running program per catalog). Step "undo": the edits it left on the photo
// are there, undo included, and the undo is made. Step "after": that undo is what is stored.
TEST(ApiEditsChild, ReopensWhatAnotherProcessLeft) {
    const char* given = std::getenv(kEditsChildVariable);
    if (given == nullptr) GTEST_SKIP() << "run by ApiEditing.EditsStayWithTheirImageAcrossImagesAndProcesses";
    CORLITH_REQUIRE_FRESH_CELLS();
    const std::string where(given);
    const std::size_t first = where.find('\n'), second = where.find('\n', first + 1);
    const std::string db = where.substr(0, first), photo = where.substr(first + 1, second - first - 1);
    const std::string step = where.substr(second + 1);
    ASSERT_TRUE(init_editor(db));
    ok(open_image(photo), "open");
    if (step == "after") {
        EXPECT_FLOAT_EQ(active_params()["exposure"].get<float>(), 0.0f);
        EXPECT_TRUE(history_labels().empty());
        return;
    }
    EXPECT_FLOAT_EQ(active_params()["exposure"].get<float>(), 0.7f);
    EXPECT_FLOAT_EQ(active_params()["contrast"].get<float>(), 0.0f);
    EXPECT_EQ(history_labels(), std::vector<std::string>{"Exposure"});
    EXPECT_TRUE(ok(can_undo(), "can_undo"));
    EXPECT_TRUE(ok(undo(), "undo").has_value());
    EXPECT_FLOAT_EQ(active_params()["exposure"].get<float>(), 0.0f);
}

TEST_F(ApiEditing, EditsStayWithTheirImageAcrossImagesAndProcesses) {
    const auto a = write_jpeg("a.jpg"), b = write_jpeg("b.jpg", 64, 48);
    ok(open_image(a.string()), "open a");
    ok(execute_command(exposure_command(0, 0.7)), "exposure");
    ok(execute_command(R"({"AdjustTone":{"deltas":[{"param_id":"contrast","old_value":0,"new_value":25}],"label":"Contrast"}})"),
       "contrast");
    ok(undo(), "undo");

    ok(open_image(b.string()), "open b");
    EXPECT_FLOAT_EQ(active_params()["exposure"].get<float>(), 0.0f) << "nothing of a's edits";
    EXPECT_TRUE(history_labels().empty());
    EXPECT_FALSE(ok(can_undo(), "can_undo"));

    ok(open_image(a.string()), "back to a");
    EXPECT_FLOAT_EQ(active_params()["exposure"].get<float>(), 0.7f);
    EXPECT_FLOAT_EQ(active_params()["contrast"].get<float>(), 0.0f);
    EXPECT_EQ(history_labels(), std::vector<std::string>{"Exposure"});

    // As the program ends: the catalog is closed and let go. A new process on it finds the edits
    // and undoes the exposure; the one after it finds the undo.
    shut_down_core();
    for (const char* step : {"undo", "after"}) {
        SCOPED_TRACE(step);
        const std::string filter = "--gtest_filter=ApiEditsChild.ReopensWhatAnotherProcessLeft";
        const std::string variable =
            std::string(kEditsChildVariable) + "=" + db_path.string() + "\n" + a.string() + "\n" + step;
        std::vector<char*> env;
        for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
        env.push_back(const_cast<char*>(variable.c_str()));
        env.push_back(nullptr);
        char self[] = "/proc/self/exe";
        char* argv[] = {self, const_cast<char*>(filter.c_str()), nullptr};
        pid_t child = 0;
        ASSERT_EQ(::posix_spawn(&child, self, nullptr, nullptr, argv, env.data()), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed (its output is above)";
    }
}

TEST_F(ApiEditing, OpeningGivesNewIdsTheInfoAndTheFirstPreview) {
    EXPECT_EQ(ok(get_active_image_info(), "info"), std::nullopt);
    EXPECT_EQ(ok(get_active_params(), "params"), std::nullopt);
    EXPECT_FALSE(ok(get_preview_rgba(), "preview").has_value());

    const auto a = write_jpeg("a.jpg", 96, 64);
    const std::string first = ok(open_image(a.string()), "open");
    EXPECT_TRUE(std::regex_match(first, std::regex("img_[1-9][0-9]*"))) << first;
    const std::string missing = (data.path() / "gone.jpg").string();
    EXPECT_EQ(err(open_image(missing)), "Failed to open image: File not found: " + missing);
    const std::string second = ok(open_image(a.string()), "again");
    // A failed decode takes no number.
    EXPECT_EQ(id_number(second), id_number(first) + 1);

    EXPECT_EQ(ok(get_active_image_info(), "info"),
              R"({"ai_masks":[],"file_name":"a.jpg","height":64,"image_id":")" + second + R"(","width":96})");
    auto preview = ok(get_preview_rgba(), "preview");
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->width, 96u);
    EXPECT_EQ(preview->height, 64u);
    EXPECT_EQ(preview->rgba.size(), 96u * 64u * 4u);
    const std::string params = ok(get_active_params(), "params").value_or("");
    EXPECT_TRUE(params.starts_with("{")) << params;
    EXPECT_NE(params.find(R"("exposure":0.0)"), std::string::npos) << params;

    // Both opens stay cached; only the active image is protected.
    const std::string tiers = ok(cache_diagnostics(), "tiers");
    const std::string a1 = std::to_string(id_number(first)), a2 = std::to_string(id_number(second));
    for (const char* count : {R"("item_count":2)", R"("protected_count":1)"}) {
        std::size_t n = 0;
        for (std::size_t at = tiers.find(count); at != std::string::npos; at = tiers.find(count, at + 1)) ++n;
        EXPECT_EQ(n, 3u) << count << " in " << tiers;
    }
    EXPECT_NE(tiers.find(R"("key":)" + a1 + R"(,"protected":false)"), std::string::npos) << tiers;
    EXPECT_NE(tiers.find(R"("key":)" + a2 + R"(,"protected":true)"), std::string::npos) << tiers;

    EXPECT_TRUE(ok(release_image(id_number(second)), "release"));
    EXPECT_FALSE(ok(release_image(id_number(second)), "release again"));
    EXPECT_EQ(ok(get_active_image_info(), "info"), std::nullopt);
    ok(protect_image(id_number(first)), "protect");
    ok(unprotect_image(99), "unprotect");
}

TEST_F(ApiEditing, AFrameLargerThan1920ComesBackFitted) {
    ok(open_image(write_jpeg("big.jpg", 2400, 1800).string()), "open");
    auto preview = ok(get_preview_rgba(), "preview");
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->width, 1920u);
    EXPECT_EQ(preview->height, 1440u);
}

TEST_F(ApiEditing, CommandsTheHistoryAndItsMoves) {
    EXPECT_EQ(ok(undo(), "undo"), std::nullopt);  // a fresh session: nothing to undo, no error
    EXPECT_EQ(ok(get_history_summary(), "history"), "[]");
    ok(open_image(write_jpeg("a.jpg").string()), "open");
    const std::vector<std::uint8_t> before = preview_bytes();

    EXPECT_FALSE(ok(can_undo(), "can_undo"));
    EXPECT_FALSE(ok(can_redo(), "can_redo"));
    const std::string c1 = ok(execute_command(exposure_command(0, 1.5)), "exposure");
    EXPECT_TRUE(std::regex_match(c1, std::regex("cmd_[1-9][0-9]*"))) << c1;
    EXPECT_NE(preview_bytes(), before);
    const std::string wb = R"({"WhiteBalance":[5500,6500,0,10]})";
    const std::string c2 = ok(execute_command(wb), "white balance");
    const std::string c3 = ok(execute_command(
        R"({"CropRotate":{"old_crop":[0,0,1,1],"new_crop":[0.1,0.1,0.8,0.8],"old_rotation":[0,false,false],)"
        R"("new_rotation":[90,true,false]}})"), "crop");
    EXPECT_TRUE(ok(can_undo(), "can_undo"));
    EXPECT_EQ(ok(current_history_index(), "index"), 2u);

    const std::string history = ok(get_history_summary(), "history");
    const std::string stamp = R"("timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00")";
    EXPECT_TRUE(std::regex_match(history, std::regex(
        R"(\[\{"command_id":")" + c1 + R"(","label":"Exposure",)" + stamp + R"(\},)"
        R"(\{"command_id":")" + c2 + R"(","label":"White Balance",)" + stamp + R"(\},)"
        R"(\{"command_id":")" + c3 + R"(","label":"Crop / Rotate",)" + stamp + R"(\}\])")))
        << history;

    EXPECT_EQ(ok(undo(), "undo"), c3);
    EXPECT_TRUE(ok(can_redo(), "can_redo"));
    EXPECT_EQ(ok(current_history_index(), "index"), 1u);
    EXPECT_EQ(ok(redo(), "redo"), c3);
    EXPECT_EQ(ok(redo(), "redo at the end"), std::nullopt);
    ok(jump_to_history_index(0), "jump");
    EXPECT_EQ(ok(current_history_index(), "index"), 0u);
    EXPECT_TRUE(ok(can_undo(), "can_undo"));
    EXPECT_EQ(err(jump_to_history_index(7)), "Jump failed: Invalid history index: requested 7, max 3");
    // Any negative index goes back to the unedited settings and keeps the history.
    ok(jump_to_history_index(-5), "reset");
    EXPECT_EQ(preview_bytes(), before);
    EXPECT_EQ(ok(get_history_summary(), "history"), history);
}

// The history as the interface edits it: quick turns and flips named for what they do, and every
// row keeping its label and time when the image is opened again.
TEST_F(ApiEditing, TheHistoryNamesQuickTurnsAndFlipsAndKeepsItsTimes) {
    const auto a = write_jpeg("a.jpg"), b = write_jpeg("b.jpg");
    ok(open_image(a.string()), "open a");
    // As the interface sends them: the old side is the full frame, the new one the angle shown plus
    // 90 (kept within -180 up to 180) or the flip turned over.
    const auto geometry = [](const char* crop, const char* rotation) {
        return std::string(R"({"CropRotate":{"old_crop":[0,0,1,1],"new_crop":)") + crop +
               R"(,"old_rotation":[0,false,false],"new_rotation":)" + rotation + "}}";
    };
    ok(execute_command(exposure_command(0, 0.5)), "exposure");
    ok(execute_command(geometry("[0,0,1,1]", "[90,false,false]")), "turn");
    ok(execute_command(geometry("[0,0,1,1]", "[-180,false,false]")), "turn again");
    ok(execute_command(geometry("[0,0,1,1]", "[-180,true,false]")), "flip");
    ok(execute_command(geometry("[0.1,0.1,0.5,0.5]", "[-180,true,false]")), "crop");
    EXPECT_EQ(history_labels(), (std::vector<std::string>{"Exposure", "Rotate 90\u00b0", "Rotate 90\u00b0",
                                                          "Flip Horizontal", "Crop / Rotate"}));
    const auto rows = [] {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& row : nlohmann::json::parse(ok(get_history_summary(), "history")))
            out.emplace_back(row["label"], row["timestamp"]);
        return out;
    };
    const auto before = rows();
    ok(open_image(b.string()), "open b");
    ok(open_image(a.string()), "open a again");
    EXPECT_EQ(rows(), before);
}

TEST_F(ApiEditing, CommandAndPreviewErrorsCarryTheSessionsText) {
    struct Row {
        std::string text;
        std::string want;
    };
    const Row rows[] = {
        {R"({"AdjustTone":{"deltas":[{"param_id":"shine","old_value":0,"new_value":1}],"label":"x"}})",
         "Command failed: Unknown parameter 'shine'"},
        {R"({"AdjustTone":{"deltas":[{"param_id":"exposure","old_value":0,"new_value":"up"}],"label":"x"}})",
         ""},  // judged by the engine: the text begins with its InvalidValue form
        {R"({"BrushStroke":{"strokes":[]}})", "Command failed: Command 'Brush Stroke (0 points)' is not supported yet"},
        {R"({"MetadataUpdate":{}})", "Command failed: Command 'Metadata Update' is not supported yet"},
    };
    for (const Row& row : rows) {
        const std::string got = err(execute_command(row.text));
        if (row.want.empty()) EXPECT_TRUE(got.starts_with("Command failed: Invalid value for parameter 'exposure': ")) << got;
        else EXPECT_EQ(got, row.want);
    }
    EXPECT_EQ(ok(get_history_summary(), "history"), "[]");  // nothing was recorded

    // A preview without an image has nothing to render and is no error; with one it is.
    ok(apply_tone_preview(exposure_command(0, 1), 720), "preview without image");
    EXPECT_EQ(err(apply_tone_preview(R"({"AdjustTone":{"deltas":[{"param_id":"shine","old_value":0,"new_value":1}],"label":"x"}})", 720)),
              "Preview failed: Unknown parameter 'shine'");
}

TEST_F(ApiEditing, ATonePreviewRendersWithoutAHistoryEntry) {
    ok(open_image(write_jpeg("a.jpg", 1000, 800).string()), "open");
    auto big = ok(get_preview_rgba(), "preview");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->width, 1000u);
    ok(apply_tone_preview(exposure_command(0, 2), 720), "preview");
    auto live = ok(get_preview_rgba(), "live preview");
    ASSERT_TRUE(live);
    EXPECT_EQ(live->width, 720u);  // rendered from the 720 tier
    EXPECT_EQ(live->height, 576u);
    EXPECT_FALSE(ok(can_undo(), "can_undo"));
    EXPECT_EQ(ok(get_history_summary(), "history"), "[]");
    EXPECT_NE(ok(get_active_params(), "params").value_or("").find(R"("exposure":2.0)"), std::string::npos);
}

TEST_F(ApiEditing, PaletteAndAiMasksComeFromThePreview) {
    EXPECT_EQ(err(extract_image_palette(5)), "Preview not ready");
    EXPECT_EQ(err(generate_ai_mask("subject", std::nullopt)), "No active image");
    ok(open_image(write_jpeg("a.jpg", 120, 80).string()), "open");

    const auto colours = ok(extract_image_palette(5), "palette");
    ASSERT_FALSE(colours.empty());
    EXPECT_LE(colours.size(), 5u);
    double shares = 0;
    for (const PaletteColorDto& c : colours) {
        EXPECT_TRUE(std::regex_match(c.hex, std::regex("#[0-9A-F]{6}"))) << c.hex;
        shares += c.share;
    }
    EXPECT_NEAR(shares, 100.0, 0.5);

    const AiMaskDto mask = ok(generate_ai_mask("subject", std::string("ignored")), "mask");
    EXPECT_EQ(mask.width, 120u);
    EXPECT_EQ(mask.height, 80u);
    EXPECT_EQ(mask.mask.size(), 120u * 80u);
    EXPECT_FALSE(mask.mask_id.empty());
    const AiMaskDto custom = ok(generate_ai_mask("Subject", std::nullopt), "custom mask");
    EXPECT_NE(custom.mask_id, mask.mask_id);

    // The mask is a layer of the engine now.
    const std::vector<std::uint8_t> with_masks = preview_bytes();
    EXPECT_TRUE(ok(invert_layer(mask.mask_id), "invert"));
    EXPECT_FALSE(ok(invert_layer(mask.mask_id), "invert back"));
    EXPECT_FALSE(ok(invert_layer("no-such-layer"), "unknown layer"));
    ok(set_layer_params(mask.mask_id, R"({"exposure":2,"temperature":0,"tint":0,"saturation":0,"sharpness":0,)"
                                      R"("clarity":0,"noise_reduction":0,"highlights":0,"shadows":0})"),
       "params");
    ok(set_layer_params("no-such-layer", "[0,0,0,0,0,0,0,0,0]"), "params of no layer");
    ok(execute_command(exposure_command(0, 0)), "re-render");
    const std::vector<std::uint8_t> brighter = preview_bytes();
    EXPECT_NE(brighter, with_masks);
    ok(delete_layer(mask.mask_id), "delete");
    ok(delete_layer(mask.mask_id), "delete again");
    EXPECT_FALSE(ok(invert_layer(mask.mask_id), "deleted layer"));
    ok(execute_command(exposure_command(0, 0)), "re-render");
    EXPECT_NE(preview_bytes(), brighter);
}

// Without model files the adapter answers with its heuristic masks; a mask becomes a layer of
// the engine that changes the image only where the mask is, once it has parameters.
TEST_F(ApiEditing, AMaskIsALayerThatActsOnlyWhereItCovers) {
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);  // no model folder of the user's
    ok(open_image(write_jpeg("a.jpg", 64, 48).string()), "open");
    const std::vector<std::uint8_t> before = preview_bytes();
    auto floats = [](const std::vector<std::uint8_t>& bytes) {
        std::vector<float> out(bytes.size());
        for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = static_cast<float>(bytes[i]) / 255.0f;
        return out;
    };

    // The left half, as the hint's box says.
    const AiMaskDto box = ok(generate_ai_mask("custom", std::string("box:0,0,0.5,1")), "box");
    EXPECT_EQ(box.label, "Object");
    ASSERT_EQ(box.width, 64u);
    ASSERT_EQ(box.height, 48u);
    ASSERT_EQ(box.mask.size(), 64u * 48u);
    for (std::size_t i = 0; i < box.mask.size(); ++i) ASSERT_EQ(box.mask[i], i % 64 < 32 ? 255 : 0) << i;

    // Every value of a new layer is 0; with exposure it brightens the left half only.
    ok(set_layer_params(box.mask_id, "[2,0,0,0,0,0,0,0,0]"), "params");
    ok(execute_command(exposure_command(0, 0)), "re-render");
    const std::vector<std::uint8_t> after = preview_bytes();
    ASSERT_EQ(after.size(), before.size());
    bool left_changed = false;
    for (std::size_t p = 0; p < 64u * 48u; ++p) {
        const bool left = p % 64 < 32;
        for (std::size_t c = 0; c < 3; ++c) {
            if (left) left_changed |= after[p * 4 + c] > before[p * 4 + c];
            else ASSERT_EQ(after[p * 4 + c], before[p * 4 + c]) << "pixel " << p;
        }
    }
    EXPECT_TRUE(left_changed);

    // Named targets by exact word; any other word is a custom target with the hint (none here).
    const std::vector<std::uint8_t> shown = preview_bytes();
    const AiMaskDto subject = ok(generate_ai_mask("subject", std::string("box:0,0,1,1")), "subject");
    EXPECT_EQ(subject.label, "Subject");
    EXPECT_EQ(subject.mask, mask_bytes(segmentation::centre_colour_mask(floats(shown), 64, 48)));
    const AiMaskDto capital = ok(generate_ai_mask("Subject", std::nullopt), "Subject");
    EXPECT_EQ(capital.label, "Object");
    EXPECT_EQ(capital.mask, std::vector<std::uint8_t>(64u * 48u, 0));
    const AiMaskDto face = ok(generate_ai_mask("face", std::nullopt), "face");
    EXPECT_EQ(face.mask, mask_bytes(segmentation::centre_colour_mask(floats(shown), 64, 48)));
    const AiMaskDto hair = ok(generate_ai_mask("hair", std::nullopt), "hair");
    EXPECT_EQ(hair.mask, std::vector<std::uint8_t>(64u * 48u, 255));  // a face part without its model
    EXPECT_EQ(std::set<std::string>({box.mask_id, subject.mask_id, capital.mask_id, face.mask_id, hair.mask_id}).size(), 5u);

    // The new layers have no effect until they get values.
    ok(execute_command(exposure_command(0, 0)), "re-render");
    EXPECT_EQ(preview_bytes(), after);
}

// A mask is made from the committed preview (the 1920 tier's render), whatever a live preview put
// into the slot since: the same mask with or without a slider moved first. The result says that
// the heuristic made it (there are no model files here).
TEST_F(ApiEditing, AMaskAfterALivePreviewIsTheMaskOfTheCommittedFrame) {
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);  // no model folder of the user's
    ok(open_image(write_jpeg("a.jpg", 1000, 800).string()), "open");
    const std::vector<std::uint8_t> committed = preview_bytes();
    const AiMaskDto before = ok(generate_ai_mask("subject", std::nullopt), "mask");
    EXPECT_FALSE(before.made_by_model);

    ok(apply_tone_preview(exposure_command(0, 2), 720), "live preview");
    ASSERT_EQ(ok(get_preview_rgba(), "live")->width, 720u);
    const AiMaskDto after = ok(generate_ai_mask("subject", std::nullopt), "mask after the live preview");
    EXPECT_EQ(after.width, 1000u);
    EXPECT_EQ(after.height, 800u);
    EXPECT_EQ(after.mask, before.mask);
    EXPECT_FALSE(after.made_by_model);
    // A live preview at 1920 renders the 1920 tier, and is still not the committed frame.
    ok(apply_tone_preview(exposure_command(2, 3), 1920), "live preview at 1920");
    ASSERT_NE(preview_bytes(), committed);
    EXPECT_EQ(ok(generate_ai_mask("subject", std::nullopt), "mask after the 1920 live preview").mask, before.mask);

    // A committed change is a new committed frame.
    ok(execute_command(exposure_command(0, 2)), "commit");
    const std::vector<std::uint8_t> shown = preview_bytes();
    ASSERT_NE(shown, committed);
    std::vector<float> floats(shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) floats[i] = static_cast<float>(shown[i]) / 255.0f;
    const AiMaskDto committed_mask = ok(generate_ai_mask("subject", std::nullopt), "mask after the commit");
    EXPECT_EQ(committed_mask.mask, mask_bytes(segmentation::centre_colour_mask(floats, 1000, 800)));
}

TEST_F(ApiEditing, ExportImageWritesTheRenderedFileByFormatName) {
    const std::string id = ok(open_image(write_jpeg("a.jpg", 64, 48).string()), "open");
    const auto out = data.path() / "out";
    std::filesystem::create_directories(out);
    ok(export_image(id_number(id), (out / "a.jpg").string(), "JPG", 90), "jpeg");
    ok(export_image(id_number(id), (out / "a.tif").string(), "TIFF", 0), "tiff");
    auto head = [](const std::filesystem::path& p) {
        std::ifstream f(p, std::ios::binary);
        std::string b(4, '\0');
        f.read(b.data(), 4);
        return b;
    };
    EXPECT_EQ(head(out / "a.jpg").substr(0, 3), "\xFF\xD8\xFF");
    EXPECT_TRUE(head(out / "a.tif") == std::string("II*\0", 4) || head(out / "a.tif") == std::string("MM\0*", 4));
    EXPECT_EQ(err(export_image(id_number(id), (out / "a.gif").string(), "gif", 90)), "Unsupported export format: gif");
    EXPECT_FALSE(std::filesystem::exists(out / "a.gif"));
    EXPECT_EQ(err(export_image(9999, (out / "b.jpg").string(), "jpeg", 90)), "Export failed: No image loaded");
}

}  // namespace
}  // namespace corlith::api
