// The session's editing operations: executing commands, tone previews, undo, redo and jumps with
// the rebuild, storing an edit record for the active image, and the readers.
#include <gtest/gtest.h>

#include "session_test_support.hpp"

namespace corlith::session {
namespace {

using namespace testing;
using json::Array;

// Value-initialised mask parameters, there only to fill the AI mask case; the error expected from
// that case names the mask, "Sky", and none of these values.
edit::LocalAdjustmentParams zero_params() { return {}; }

// Builds one stroke per argument, each holding that many copies of the same point. Two strokes are
// needed because the description gives the total over all strokes: 2 and 3 points must read as "5
// points".
edit::Command brush_command(std::size_t points_a, std::size_t points_b) {
    edit::cmd::BrushStroke c;
    for (std::size_t n : {points_a, points_b}) {
        edit::BrushStroke s;
        s.points.assign(n, {0.5f, 0.5f, 1.0f});
        c.strokes.push_back(s);
    }
    return c;
}

class Editing : public SessionFixture {};

TEST_F(Editing, FreshSession) {
    EXPECT_EQ(session->active_image_id(), std::nullopt);
    EXPECT_FALSE(session->can_undo());
    EXPECT_FALSE(session->can_redo());
    // Index 0 is also what a cursor on the first entry reports, so an empty history is told apart
    // by can_undo and the empty summary, not by this number.
    EXPECT_EQ(session->current_history_index(), 0u);
    EXPECT_TRUE(session->get_history_summary().empty());
    EXPECT_EQ(session->get_active_params(), dag::NodeParams{});
    EXPECT_EQ(frame(), nullptr);
    const auto tiers = session->cache_diagnostics();
    // Fatal, so that the loop below cannot pass by running over an empty list. All the tiers start
    // out equal, which is why one expected report serves for each.
    ASSERT_EQ(tiers.size(), 3u);
    for (const TierReport& t : tiers) {
        EXPECT_EQ(t, (TierReport{{}, 268'435'456, 64, 0, 0, 0, 0, false}));
    }
}

// One row of the table in ExecuteCommandByVariant. A row either names the exact error text or
// changes, through expect, just the fields the command should touch; everything else must stay as
// it was before the command.
struct CommandCase {
    std::string name;
    edit::Command command;
    std::string error;  // empty: succeeds
    // Does nothing by default, so failing rows can leave it out; the loop moves on before calling
    // it for them.
    std::function<void(dag::NodeParams&)> expect = [](dag::NodeParams&) {};
};

TEST_F(Editing, ExecuteCommandByVariant) {
    const ImageId image = open_png("a.png", 40, 30);
    // The crop and the rotation are each given as a pair, old value first. Only the second of each
    // pair may reach the parameters: the new rectangle and the 90 degree turn with its horizontal
    // flip.
    edit::cmd::CropRotate crop{{0, 0, 1, 1}, {0.1f, 0.2f, 0.5f, 0.6f}, {0, false, false}, {90, true, false}};
    const std::vector<CommandCase> cases = {
        {"an integer exposure", tone({delta("exposure", std::uint64_t{1})}), "",
         [](dag::NodeParams& p) { p.exposure = 1.0f; }},
        {"a curve", tone({delta("tone_curve_r", Array{Array{0.0, 0.0}, Array{1.0, 0.5}})}), "",
         [](dag::NodeParams& p) {
             p.tone_curve_r = {{0, 0}, {1, 0.5f}};
             // The delta carries only the points; applying it must also switch the curve on.
             p.tone_curve_enabled = true;
         }},
        {"crop and rotation", crop, "",
         [](dag::NodeParams& p) {
             p.crop_left = 0.1f;
             p.crop_top = 0.2f;
             // The command gives x and width while the parameters hold edges, so right is 0.1 +
             // 0.5. It is written as a sum because the comparison is exact and a literal 0.6f
             // might round differently.
             p.crop_right = 0.1f + 0.5f;
             p.crop_bottom = 0.2f + 0.6f;
             p.rotation = 90;
             p.flip_horizontal = true;
         }},
        {"white balance", edit::cmd::WhiteBalance{0, 5500, 0, 12}, "",
         [](dag::NodeParams& p) {
             // The command holds old and new values in turn, so the second and fourth numbers are
             // the ones expected here.
             p.temperature = 5500;
             p.tint = 12;
         }},
        {"an unknown name", tone("Exposure", 1), "Unknown parameter 'Exposure'"},
        {"a text value", tone({delta("exposure", "1")}),
         "Invalid value for parameter 'exposure': expected a numeric value, got \"1\""},
        {"a broken curve", tone({delta("tone_curve_r", Array{Array{0.0, 0.0}, Array{0.5}})}),
         "Invalid value for parameter 'tone_curve_r': expected [[x, y], ...], got item [0.5]"},
        {"brush strokes", brush_command(2, 3), "Command 'Brush Stroke (5 points)' is not supported yet"},
        {"a linear gradient", edit::cmd::LinearGradient{{}, edit::GradientAdd{}},
         "Command 'Linear Gradient' is not supported yet"},
        {"a radial gradient", edit::cmd::RadialGradient{{}, edit::GradientRemove{}},
         "Command 'Radial Gradient' is not supported yet"},
        {"an AI mask", edit::cmd::AiMask{{"m", "Sky", zero_params()}, edit::AiMaskApply{}},
         "Command 'AI Mask: Sky' is not supported yet"},
        {"lens correction", edit::cmd::LensCorrection{"{}"}, "Command 'Lens Correction' is not supported yet"},
        {"a metadata update", edit::cmd::MetadataUpdate{5, std::nullopt, true},
         "Command 'Metadata Update' is not supported yet"},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(session->rebuild_from_history());
        // Taken after the rebuild, because a rebuild renders too and would otherwise count towards
        // the preview version compared below.
        const SessionState before = state_of(*session);
        auto id = session->execute_command(c.command);
        if (!c.error.empty()) {
            ASSERT_FALSE(id);
            EXPECT_EQ(id.error().display(), c.error);
            EXPECT_EQ(state_of(*session), before) << "nothing recorded, applied or rendered";
            continue;
        }
        ASSERT_TRUE(id) << id.error().display();
        const auto history = session->get_history_summary();
        ASSERT_FALSE(history.empty());
        EXPECT_EQ(history.back().id, *id);
        EXPECT_EQ(history.back().command, c.command);
        EXPECT_EQ(session->clone_preview_slot().seen_version(), before.preview_version + 1) << "rendered at once";
        // Starts from a copy of the parameters before the command, so a command that also changes
        // an unrelated field fails the comparison.
        dag::NodeParams expected = before.params;
        c.expect(expected);
        EXPECT_EQ(session->get_active_params(), expected);
        // Each case starts from what the history replays to; undo this one so the next stands alone.
        ASSERT_TRUE(session->undo());
    }
    EXPECT_EQ(session->active_image_id(), image);
}

TEST_F(Editing, AFailingDeltaKeepsTheOnesBeforeIt) {
    // Deltas are applied in order up to the first bad one. Exposure comes before "bogus" and stays
    // at 0.5, contrast comes after it and is never reached, and the command as a whole is not
    // recorded.
    const std::vector<edit::ParameterDelta> deltas = {delta("exposure", 0.5), delta("bogus", 1.0), delta("contrast", 9.0)};
    auto executed = session->execute_command(tone(deltas));
    ASSERT_FALSE(executed);
    EXPECT_EQ(executed.error().display(), "Unknown parameter 'bogus'");
    EXPECT_EQ(session->get_active_params().exposure, 0.5f);
    EXPECT_EQ(session->get_active_params().contrast, 0.0f);
    EXPECT_TRUE(session->get_history_summary().empty());

    // The preview follows the same rule as a command: shadows keeps its 3 although the text value
    // for blacks makes the call fail.
    auto previewed = session->apply_tone_preview(std::vector{delta("shadows", 3.0), delta("blacks", "x")}, 720);
    ASSERT_FALSE(previewed);
    EXPECT_EQ(previewed.error().display(), "Invalid value for parameter 'blacks': expected a numeric value, got \"x\"");
    EXPECT_EQ(session->get_active_params().shadows, 3.0f);
    EXPECT_TRUE(session->get_history_summary().empty());
}

TEST_F(Editing, WithoutAnImageCommandsAreRecordedAndNothingIsRendered) {
    auto first = session->execute_command(tone("exposure", 1));
    auto second = session->execute_command(tone("contrast", 20));
    ASSERT_TRUE(first && second);
    // Ids grow in the order of execution; undo below hands back the id of the command it took
    // away.
    EXPECT_LT(*first, *second);
    EXPECT_EQ(session->get_history_summary().size(), 2u);
    EXPECT_EQ(frame(), nullptr);

    auto undone = session->undo();
    ASSERT_TRUE(undone);
    EXPECT_EQ(*undone, *second);
    EXPECT_EQ(session->get_active_params().contrast, 0.0f);
    EXPECT_EQ(session->get_active_params().exposure, 1.0f);
    // Indexes count from 0, so 1 is the contrast command just undone. It can still be reached
    // because undo only moves the cursor and leaves the entry in place.
    ASSERT_TRUE(session->jump_to_history_index(1));
    EXPECT_EQ(session->get_active_params().contrast, 20.0f);
    EXPECT_EQ(frame(), nullptr);
}

TEST_F(Editing, TonePreviewRendersWithoutRecording) {
    open_png("a.png", 1000, 500);
    // Read after opening, so that only the preview's own render is counted.
    const std::uint64_t version = session->clone_preview_slot().seen_version();
    ASSERT_TRUE(session->apply_tone_preview(std::vector{delta("exposure", 0.7)}, 720));
    ASSERT_NE(frame(), nullptr);
    // The image is scaled to the requested size with its proportions kept: 1000 x 500 at 720 gives
    // a height of 500 * 720 / 1000 = 360.
    EXPECT_EQ(frame()->width, 720u) << "the 720 version";
    EXPECT_EQ(frame()->height, 360u);
    EXPECT_EQ(session->clone_preview_slot().seen_version(), version + 1);
    EXPECT_TRUE(session->get_history_summary().empty());
    EXPECT_EQ(session->get_active_params().exposure, 0.7f) << "previewed values stay";

    // A rebuild replays the history, which knows nothing of the preview.
    ASSERT_TRUE(session->rebuild_from_history());
    EXPECT_EQ(session->get_active_params().exposure, 0.0f);
    EXPECT_EQ(frame()->width, 1000u) << "the 1920 version, as large as the image";
}

TEST_F(Editing, UndoRedoAndJump) {
    open_png("a.png", 64, 48);
    const auto a = session->execute_command(tone("exposure", 1));
    const auto b = session->execute_command(tone("contrast", 10));
    const auto c = session->execute_command(tone("shadows", 20));
    ASSERT_TRUE(a && b && c);

    auto undone = session->undo();
    ASSERT_TRUE(undone);
    EXPECT_EQ(*undone, *c);
    // Undo rebuilds from the entries still before the cursor, so exposure and contrast are
    // replayed and shadows falls back to its default.
    dag::NodeParams p = session->get_active_params();
    EXPECT_EQ(std::tuple(p.exposure, p.contrast, p.shadows), std::tuple(1.0f, 10.0f, 0.0f));
    EXPECT_TRUE(session->can_redo());

    auto redone = session->redo();
    ASSERT_TRUE(redone);
    EXPECT_EQ(*redone, *c);
    EXPECT_EQ(session->get_active_params().shadows, 20.0f);
    // The result has two layers: the outer one tells whether the call failed, the inner optional
    // whether there was anything to redo.
    auto nothing = session->redo();
    ASSERT_TRUE(nothing);
    EXPECT_EQ(*nothing, std::nullopt) << "nothing to redo is no error";

    // Jumping to index 0 keeps the first command applied; it does not go back to the unedited
    // image, which is what jump_to_original is for. That is why undo is still possible here.
    ASSERT_TRUE(session->jump_to_history_index(0));
    p = session->get_active_params();
    EXPECT_EQ(std::tuple(p.exposure, p.contrast, p.shadows), std::tuple(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(session->current_history_index(), 0u);
    EXPECT_TRUE(session->can_undo());

    const SessionState before = state_of(*session);
    // There are three entries, so 5 is out of range. The refused jump must leave the whole state
    // alone, cursor and preview version included.
    auto jumped = session->jump_to_history_index(5);
    ASSERT_FALSE(jumped);
    EXPECT_EQ(jumped.error().display(), "Invalid history index: requested 5, max 3");
    EXPECT_EQ(state_of(*session), before);

    // A new command after undo drops the undone entries.
    ASSERT_TRUE(session->undo());
    // The cursor stood on the first entry, so the undo above moved it before all three. The new
    // command therefore replaces every one of them, and the history holds a single entry.
    ASSERT_TRUE(session->execute_command(tone("whites", 4)));
    EXPECT_EQ(session->get_history_summary().size(), 1u);
    EXPECT_EQ(session->get_active_params().whites, 4.0f);
    EXPECT_EQ(session->get_active_params().exposure, 0.0f);
}

// An empty history is not an error: the call succeeds and carries no id.
TEST_F(Editing, UndoOnAFreshSessionAnswersNothing) {
    auto undone = session->undo();
    ASSERT_TRUE(undone);
    EXPECT_EQ(*undone, std::nullopt);
}

TEST_F(Editing, JumpToOriginalKeepsTheHistory) {
    open_png("a.png", 64, 48);
    ASSERT_TRUE(session->execute_command(tone("exposure", 1)));
    ASSERT_TRUE(session->execute_command(tone("contrast", 10)));
    const std::uint64_t version = session->clone_preview_slot().seen_version();
    ASSERT_TRUE(session->jump_to_original());
    EXPECT_EQ(session->get_active_params(), dag::NodeParams{});
    EXPECT_TRUE(session->can_undo());
    // The cursor still stands on the second command while the parameters are at their defaults, so
    // the two disagree until the next rebuild.
    EXPECT_EQ(session->current_history_index(), 1u);
    EXPECT_EQ(session->clone_preview_slot().seen_version(), version + 1);
    // The next rebuild replays up to the cursor again.
    ASSERT_TRUE(session->rebuild_from_history());
    EXPECT_EQ(session->get_active_params().contrast, 10.0f);
}

TEST_F(Editing, GetActiveImageInfo) {
    const ImageId id = open_png("info.png", 21, 13);
    auto info = session->get_active_image_info(id);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->file_name, "info.png");
    EXPECT_EQ(std::pair(info->width, info->height), std::pair(21u, 13u));
    // An id the session does not know gives an empty optional.
    EXPECT_EQ(session->get_active_image_info(id + 1000), std::nullopt);
}

// apply_edit_settings finds the catalog entry by the image's path; the catalog's ids and the
// session's are different numbers.
class ApplyEditSettings : public SessionFixture {
protected:
    // Sets up two catalog rows that are easy to confuse: the one for the opened file, and a decoy
    // whose id equals the session's image number. A fatal failure here keeps the test body from
    // running.
    void SetUp() override {
        // Rows before the file's own, so the session's number names one of them: a decoy holding
        // settings of its own.
        catalog.add_images(1, 64);
        image = open_png("photo.png", 32, 24);
        // Looked up by canonical path, since a temporary directory reached through a symbolic link
        // could be spelled differently from the path in the catalog.
        const auto entry = catalog.adapter()->find_catalog_entry_by_path(fs::canonical(dir / "photo.png"));
        ASSERT_TRUE(entry && *entry) << "opening registers the file";
        catalog_id = (*entry)->image_id;
        ASSERT_EQ(session->catalog_id_of_image(image), catalog_id);
        // Makes sure a row with the session's number exists before the decoy is stored under it;
        // numbers above 64 are not covered by the rows added at the start.
        if (image > 64) catalog.add_image(image, "/elsewhere/decoy.jpg", 10, 10);
        decoy.basic_tone.exposure = -3;
        catalog.store(image, decoy);
        // The tests prove nothing about which id is used unless the two differ.
        ASSERT_NE(catalog_id, image);
        settings.basic_tone.exposure = 1.25f;
        // Settings are compared as a whole, so a write that carried over only the tone values
        // would lose this keyword and fail.
        settings.metadata.keywords = {"kept"};
    }

    ImageId image = 0;
    std::uint64_t catalog_id = 0;
    edit::EditSettings decoy;
    edit::EditSettings settings;
};

TEST_F(ApplyEditSettings, WritesTheEntryOfTheImagesFile) {
    const std::uint64_t version = session->clone_preview_slot().seen_version();
    auto result = session->apply_edit_settings(image, settings);
    ASSERT_TRUE(result) << result.error().display();
    // The session's number goes in, but the result names the catalog's id.
    EXPECT_EQ(*result, (std::vector<SyncResult>{{catalog_id, edit::SyncPolicy::Overwrite, true, {}, std::nullopt}}));
    EXPECT_EQ(catalog.settings(catalog_id), settings);
    EXPECT_EQ(catalog.settings(image), decoy) << "nothing written under the session's id";
    // The open image's record is what the editor shows.
    EXPECT_EQ(session->get_active_params().exposure, 1.25f);
    EXPECT_EQ(session->clone_preview_slot().seen_version(), version + 1);

    const auto history = session->get_history_summary();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(command::describe_command(history[0].command), "Sync Settings");
    const auto& sync = std::get<edit::cmd::SyncSettings>(history[0].command);
    // The edit is recorded as a sync of the image onto itself, so source and only target are the
    // same catalog id.
    EXPECT_EQ(sync.source_image_id, catalog_id);
    EXPECT_EQ(sync.target_image_ids, std::vector<std::uint64_t>{catalog_id});
    EXPECT_EQ(sync.selection, all_sections());
    // The snapshot holds the settings before and after the write. The before side is empty because
    // the file had none yet.
    EXPECT_EQ(sync.targets, (std::vector<edit::SyncTargetSnapshot>{
                                {catalog_id, edit::SyncPolicy::Overwrite, std::nullopt, settings}}));
}

TEST_F(ApplyEditSettings, EqualSettingsWriteNothingButAreRecorded) {
    ASSERT_TRUE(session->apply_edit_settings(image, settings));
    // Counted after the first call, so that only a write by the second one would show.
    const std::uint64_t writes = port->writes;
    auto again = session->apply_edit_settings(image, settings);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->front().changed);
    EXPECT_EQ(port->writes, writes);
    EXPECT_EQ(session->get_history_summary().size(), 2u);

    // Undoing both puts the defaults back (the file had no settings before).
    ASSERT_TRUE(session->undo());
    EXPECT_EQ(catalog.settings(catalog_id), settings);
    ASSERT_TRUE(session->undo());
    EXPECT_EQ(catalog.settings(catalog_id), edit::default_edit_settings());
    ASSERT_TRUE(session->redo());
    EXPECT_EQ(catalog.settings(catalog_id), settings);
}

TEST_F(ApplyEditSettings, AnImageWithoutCatalogEntryFails) {
    // Opened from its pixels, not through the catalog.
    auto decoded = image::ImageFileLoader().decode_image_file(write_png(dir / "not-imported.png", 8, 8));
    ASSERT_TRUE(decoded);
    auto opened = session->open_loaded_image(std::move(*decoded));
    ASSERT_TRUE(opened);
    const ImageId other = *opened;
    const SessionState before = state_of(*session);
    const std::uint64_t writes = port->writes;
    auto result = session->apply_edit_settings(other, settings);
    ASSERT_FALSE(result);
    // While the image is open the error names its path; once released, as below, the session can
    // only give the image's id.
    EXPECT_EQ(result.error().display(),
              "Catalog error: Not found: no catalog entry for " + (dir / "not-imported.png").string());
    EXPECT_EQ(port->writes, writes);
    EXPECT_EQ(state_of(*session), before);

    session->release_image(other);
    auto released = session->apply_edit_settings(other, settings);
    ASSERT_FALSE(released);
    EXPECT_EQ(released.error().display(), "Catalog error: Not found: no catalog entry for " + image::image_id_text(other));
    EXPECT_EQ(port->writes, writes);
}

TEST_F(ApplyEditSettings, ACatalogFailureIsReportedAndNothingIsRecorded) {
    // Refuses the write for whichever id is passed. The history must then stay empty, as an entry
    // would let undo and redo replay a change the catalog never took.
    port->fail_write = [](std::uint64_t) { return true; };
    auto result = session->apply_edit_settings(image, settings);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "Catalog error: Database error: disk I/O error");
    EXPECT_TRUE(session->get_history_summary().empty());
}

}  // namespace
}  // namespace corlith::session
