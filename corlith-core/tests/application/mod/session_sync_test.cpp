// Settings sync through the real catalog: policies, the history entry and its undo, and a catalog
// that fails part-way.
#include <gtest/gtest.h>

#include "session_test_support.hpp"

namespace corlith::session {
namespace {

using namespace testing;
using edit::EditSettings;
using edit::SyncPolicy;
using edit::SyncSelection;

// The UTF-8 bytes of the em dash, spelled out so that the expected messages match byte for byte
// whatever encoding the compiler assumes for this source.
const std::string kEmDash = "\xE2\x80\x94";

// The sections not set here keep what a default-constructed EditSettings holds, so whole objects
// can be compared with == against what the catalog returns.
EditSettings with_exposure(float exposure, float contrast = 0) {
    EditSettings s;
    s.basic_tone.exposure = exposure;
    s.basic_tone.contrast = contrast;
    return s;
}

// Selects the tone section alone. A default SyncSelection has no category set, which is the state
// the first refusal below relies on.
SyncSelection basic_tone() {
    SyncSelection s;
    s.basic_tone = true;
    return s;
}

// Gives each test a catalog in which image 1 alone has saved settings. Targets with settings of
// their own are stored by the test that needs them, so an image left alone stands for one that was
// never edited.
class Sync : public SessionFixture {
protected:
    void SetUp() override {
        catalog.add_images(1, 9);              // 3000 x 2000 each
        // Portrait, against the source's landscape frame, so that mask coordinates have to be
        // refitted.
        catalog.add_image(10, "/photos/tall.jpg", 2000, 3000);
        // Zero width and height stand for unknown dimensions, for which no mask can be refitted.
        catalog.add_image(11, "/photos/unknown.jpg", 0, 0);
        source = with_exposure(1, 5);
        edit::BrushStroke stroke;
        stroke.points = {{0.5f, 0.0f, 1.0f}};
        // One brush stroke and one AI mask make two local masks, the number the warning for image
        // 11 reports. The stroke can be transferred by its coordinates; the AI mask cannot, and
        // yields a warning instead.
        source.local_adjustments.brush_strokes = {stroke};
        source.local_adjustments.ai_masks = {{"m", "Sky", {}}};
        catalog.store(1, source);
    }

    // The defaults sync the tone section from image 1, the one source SetUp stores.
    auto sync(std::vector<SyncTargetRequest> targets, SyncSelection selection = basic_tone(), std::uint64_t from = 1) {
        return session->sync_settings(from, targets, selection);
    }

    std::vector<CommandHistoryEntry> history() const { return session->get_history_summary(); }

    // What image 1 holds in the catalog, kept so that tests can compare targets with it section by
    // section.
    EditSettings source;
};

// Three refusals in turn: an empty selection, a source without settings and a source that cannot
// be read. The first is decided before the catalog is asked at all, hence no reads.
TEST_F(Sync, RefusalsReadAndWriteNothing) {
    auto none = sync({{2, SyncPolicy::Overwrite}}, SyncSelection{});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().display(), "No categories selected for sync");
    EXPECT_EQ(port->reads, 0u);

    auto no_settings = sync({{3, SyncPolicy::Overwrite}}, basic_tone(), 2);
    ASSERT_FALSE(no_settings);
    EXPECT_EQ(no_settings.error().display(), "Source image 2 has no saved edit settings");

    port->fail_read = [](ImageId id) { return id == 1; };
    auto unreadable = sync({{3, SyncPolicy::Overwrite}});
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().display(), "Catalog error: Database error: database is locked");

    // Covers the three attempts together. The settings SetUp stores directly in the catalog do not
    // count as writes of the port.
    EXPECT_EQ(port->writes, 0u);
    EXPECT_TRUE(history().empty());
}

TEST_F(Sync, EachPolicyAndItsUndo) {
    const ImageId open = open_png("active.png", 16, 16);
    // Taken after the image is opened, so that the comparison further down sees only what the sync
    // changed.
    const SessionState engine_before = state_of(*session);
    catalog.store(2, with_exposure(-1, 3));
    catalog.store(3, with_exposure(0.25f, 3));
    catalog.store(4, with_exposure(9));
    SyncSelection selection = basic_tone();
    selection.local_adjustments = true;

    auto results = sync({{2, SyncPolicy::Overwrite}, {3, SyncPolicy::Merge}, {4, SyncPolicy::Skip},
                         {5, SyncPolicy::Overwrite}, {10, SyncPolicy::Merge}, {11, SyncPolicy::Overwrite}},
                        selection);
    ASSERT_TRUE(results) << results.error().display();
    const std::string ai = "AI mask \"Sky\" could not be transferred " + kEmDash + " regenerate it on the target image";
    const std::string unknown = "Target image dimensions unknown " + kEmDash + " 2 local mask(s) could not be transferred";
    // Results come in the order of the request, the skipped target included. A mask that cannot be
    // transferred is only a warning: the target still counts as changed, because its other
    // sections were written.
    EXPECT_EQ(*results, (std::vector<SyncResult>{
                            {2, SyncPolicy::Overwrite, true, {ai}, std::nullopt},
                            {3, SyncPolicy::Merge, true, {ai}, std::nullopt},
                            {4, SyncPolicy::Skip, false, {}, std::nullopt},
                            {5, SyncPolicy::Overwrite, true, {ai}, std::nullopt},
                            {10, SyncPolicy::Merge, true, {ai}, std::nullopt},
                            {11, SyncPolicy::Overwrite, true, {unknown}, std::nullopt},
                        }));

    EXPECT_EQ(catalog.settings(2)->basic_tone, source.basic_tone);
    EXPECT_EQ(catalog.settings(2)->local_adjustments.brush_strokes, source.local_adjustments.brush_strokes);
    // Merge adds the source's tone to the target's: 0.25 + 1 = 1.25 for exposure, and 3 + 5 = 8
    // for contrast below.
    EXPECT_EQ(catalog.settings(3)->basic_tone.exposure, 1.25f);
    EXPECT_EQ(catalog.settings(3)->basic_tone.contrast, 8.0f);
    EXPECT_EQ(catalog.settings(4), with_exposure(9)) << "skipped";
    EditSettings fresh = edit::default_edit_settings();
    fresh.basic_tone = source.basic_tone;
    fresh.local_adjustments.brush_strokes = source.local_adjustments.brush_strokes;
    EXPECT_EQ(catalog.settings(5), fresh) << "the defaults with the source's sections";
    // Onto a portrait frame the stroke's top edge point moves down into the fitted frame.
    const auto tall = catalog.settings(10)->local_adjustments.brush_strokes;
    // The 3000 x 2000 source fitted to a width of 2000 is 1333.3 high, centred in 3000 with 833.3
    // above it. The point at y = 0 therefore lands at 833.3 / 3000 = 0.27778.
    ASSERT_EQ(tall.size(), 1u);
    EXPECT_FLOAT_EQ(std::get<1>(tall[0].points[0]), 0.2777778f);
    EXPECT_TRUE(catalog.settings(11)->local_adjustments.brush_strokes.empty());

    const auto recorded = history();
    ASSERT_EQ(recorded.size(), 1u);
    const auto& entry = std::get<edit::cmd::SyncSettings>(recorded[0].command);
    EXPECT_EQ(entry.source_image_id, 1u);
    // The entry lists the six requested ids, while its snapshots leave out the skipped image 4.
    // Indexes into the two lists therefore differ: targets[2] is image 5, not image 4.
    EXPECT_EQ(entry.target_image_ids, (std::vector<std::uint64_t>{2, 3, 4, 5, 10, 11}));
    EXPECT_EQ(entry.selection, selection);
    ASSERT_EQ(entry.targets.size(), 5u) << "no snapshot of the skipped target";
    EXPECT_EQ(entry.targets[0].before, with_exposure(-1, 3));
    // Image 5 had no settings, and the snapshot records that as nullopt rather than as defaults.
    EXPECT_EQ(entry.targets[2].before, std::nullopt);
    EXPECT_EQ(entry.targets[2].after, fresh);

    SessionState engine_after = state_of(*session);
    // The history and can_undo are bound to differ after a sync, so they are levelled out before
    // the rest of the state is compared.
    engine_after.history = engine_before.history;
    engine_after.can_undo = engine_before.can_undo;
    EXPECT_EQ(engine_after, engine_before) << "engine, tiers and preview untouched";
    EXPECT_EQ(session->active_image_id(), open);

    // One undo step takes back the whole sync. A target whose before is nullopt is written with
    // the defaults, not removed from the catalog.
    ASSERT_TRUE(session->undo());
    EXPECT_EQ(catalog.settings(2), with_exposure(-1, 3));
    EXPECT_EQ(catalog.settings(3), with_exposure(0.25f, 3));
    EXPECT_EQ(catalog.settings(5), edit::default_edit_settings()) << "had none: the defaults";
    ASSERT_TRUE(session->redo());
    EXPECT_EQ(catalog.settings(5), fresh);
}

// With no target to snapshot there is nothing to undo, so the sync succeeds without adding a
// history entry.
TEST_F(Sync, AllSkippedRecordsNothing) {
    auto results = sync({{2, SyncPolicy::Skip}, {3, SyncPolicy::Skip}});
    ASSERT_TRUE(results);
    EXPECT_EQ(*results, (std::vector<SyncResult>{{2, SyncPolicy::Skip, false, {}, std::nullopt},
                                                 {3, SyncPolicy::Skip, false, {}, std::nullopt}}));
    EXPECT_EQ(port->writes, 0u);
    EXPECT_TRUE(history().empty());
}

// The target already holds the source's tone, so overwriting changes nothing and the write is
// saved. The entry is still recorded with its snapshot, and undo writes that snapshot whatever the
// catalog holds by then.
TEST_F(Sync, AnUnchangedTargetIsNotWrittenButCanBeUndone) {
    EditSettings same = with_exposure(7);
    same.basic_tone = source.basic_tone;
    catalog.store(2, same);
    auto results = sync({{2, SyncPolicy::Overwrite}});
    ASSERT_TRUE(results);
    EXPECT_FALSE(results->front().changed);
    EXPECT_EQ(port->writes, 0u);
    ASSERT_EQ(history().size(), 1u);

    catalog.store(2, with_exposure(-4));  // changed elsewhere meanwhile
    ASSERT_TRUE(session->undo());
    EXPECT_EQ(catalog.settings(2), same) << "undo writes the snapshot's before";
}

// The merges build on each other: 0.5 + 1 = 1.5, then 1.5 + 1 = 2.5. The snapshots hold 0.5 and
// 1.5 as their before, so undo has to end with the first one; ending with the second would leave
// 1.5.
TEST_F(Sync, TheSameTargetTwiceReadsItsFirstWrite) {
    catalog.store(2, with_exposure(0.5f));
    auto results = sync({{2, SyncPolicy::Merge}, {2, SyncPolicy::Merge}});
    ASSERT_TRUE(results);
    EXPECT_EQ(catalog.settings(2)->basic_tone.exposure, 2.5f);
    const auto recorded = history();
    const auto& entry = std::get<edit::cmd::SyncSettings>(recorded[0].command);
    ASSERT_EQ(entry.targets.size(), 2u);
    EXPECT_EQ(entry.targets[1].before->basic_tone.exposure, 1.5f);
    ASSERT_TRUE(session->undo());
    EXPECT_EQ(catalog.settings(2), with_exposure(0.5f)) << "undo ends with what it held before the first pass";
}

TEST_F(Sync, ASyncCommandIsRecordedThenCarriedOutAndJumpsReplayIt) {
    ASSERT_TRUE(session->execute_command(tone("exposure", 1)));
    edit::cmd::SyncSettings command;
    command.source_image_id = 1;
    command.target_image_ids = {2, 3};
    command.selection = basic_tone();
    // The after values differ from the source's exposure of 1, which shows that the command writes
    // its snapshots and does not work the sync out again.
    command.targets = {{2, SyncPolicy::Overwrite, std::nullopt, with_exposure(4)},
                       {3, SyncPolicy::Overwrite, with_exposure(-2), with_exposure(5)}};
    auto id = session->execute_command(command);
    ASSERT_TRUE(id) << id.error().display();
    EXPECT_EQ(history().size(), 2u);
    EXPECT_EQ(catalog.settings(2), with_exposure(4));
    EXPECT_EQ(catalog.settings(3), with_exposure(5));

    ASSERT_TRUE(session->jump_to_history_index(0));  // the sync entry now lies after the cursor
    EXPECT_EQ(catalog.settings(2), edit::default_edit_settings());
    EXPECT_EQ(catalog.settings(3), with_exposure(-2));
    // Moving forward over the entry writes the after snapshots again, just as executing it did.
    ASSERT_TRUE(session->jump_to_history_index(1));
    EXPECT_EQ(catalog.settings(3), with_exposure(5));
}

// A write-back that fails takes the step back: the cursor stays, and the targets written before the
// failure get what they held again.
TEST_F(Sync, AFailedWriteBackIsReportedInBothDirectionsAndTakesTheStepBack) {
    ASSERT_TRUE(sync({{2, SyncPolicy::Overwrite}, {3, SyncPolicy::Overwrite}}));
    const EditSettings synced = *catalog.settings(2);
    const auto history_before = history();
    // The second target's write fails: the first one was written and is put back.
    port->fail_write = [first = port->writes + 2](std::uint64_t n) { return n == first; };
    auto undone = session->undo();
    ASSERT_FALSE(undone);
    EXPECT_EQ(undone.error().display(), "Undo failed: Database error: disk I/O error");
    EXPECT_TRUE(session->can_undo()) << "the cursor is where it was";
    EXPECT_FALSE(session->can_redo());
    EXPECT_EQ(history(), history_before);
    EXPECT_EQ(catalog.settings(3), synced);
    // Both targets started without settings and got the same sections, so one value serves for
    // both.
    EXPECT_EQ(catalog.settings(2), synced);

    port->fail_write = [](std::uint64_t) { return false; };
    ASSERT_TRUE(session->undo());
    // Now even the first write of the redo fails, so the targets keep the defaults that the undo
    // wrote and the entry stays ahead of the cursor.
    port->fail_write = [](std::uint64_t) { return true; };
    auto redone = session->redo();
    ASSERT_FALSE(redone);
    EXPECT_EQ(redone.error().display(), "Undo failed: Database error: disk I/O error");
    EXPECT_FALSE(session->can_undo());
    EXPECT_TRUE(session->can_redo());
    EXPECT_EQ(catalog.settings(2), edit::default_edit_settings());
}

// 200 targets, each with settings of its own; the catalog fails on the 120th write.
class SyncFailure : public SessionFixture {
protected:
    static constexpr std::uint64_t kTargets = 200;
    // Lies outside the target ids 1 to 200, so the source is never its own target.
    static constexpr std::uint64_t kSource = 1000;

    void SetUp() override {
        catalog.add_images(1, kTargets);
        catalog.add_image(kSource, "/photos/source.jpg", 3000, 2000);
        // The source's contrast of 3 differs from the targets' 0, so each target really changes,
        // even image 30, whose exposure is 3 as well. No write is saved, and write n of the sync
        // therefore belongs to target n.
        std::vector<std::pair<std::uint64_t, EditSettings>> records{{kSource, with_exposure(3, 3)}};
        for (std::uint64_t id = 1; id <= kTargets; ++id) {
            EditSettings s = with_exposure(static_cast<float>(id) / 10);
            // A keyword of its own makes settings put back to the wrong image show up.
            s.metadata.keywords = {"image " + std::to_string(id)};
            earlier.push_back(s);
            records.emplace_back(id, s);
        }
        catalog.store_all(records);
        // A failed sync must leave this earlier entry as it is, which an empty history could not
        // show.
        ASSERT_TRUE(session->execute_command(tone("exposure", 1)));
        history_before = session->get_history_summary();
        for (std::uint64_t id = 1; id <= kTargets; ++id) targets.push_back({id, SyncPolicy::Overwrite});
    }

    // No image has the id 0, so by default no target is left out.
    void expect_earlier_settings(std::uint64_t except = 0) {
        for (std::uint64_t id = 1; id <= kTargets; ++id) {
            if (id == except) continue;
            ASSERT_EQ(catalog.settings(id), earlier[id - 1]) << "image " << id;
        }
    }

    // Settings before the sync, with image id at index id - 1.
    std::vector<EditSettings> earlier;
    std::vector<CommandHistoryEntry> history_before;
    std::vector<SyncTargetRequest> targets;
};

TEST_F(SyncFailure, EveryWrittenTargetGetsItsEarlierSettingsBack) {
    port->fail_write = [](std::uint64_t n) { return n == 120; };
    auto r = session->sync_settings(kSource, targets, basic_tone());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Catalog error: Database error: disk I/O error");
    EXPECT_EQ(port->writes, 120u + 119u) << "119 written, the 120th failed, 119 put back";
    expect_earlier_settings();
    EXPECT_EQ(session->get_history_summary(), history_before);
}

// Here the sync stops on a read, not a write. Only the end state is checked: the targets hold
// their earlier settings and the history has no new entry.
TEST_F(SyncFailure, AFailedReadAlsoPutsTheWrittenTargetsBack) {
    port->fail_read = [](ImageId id) { return id == 57; };
    auto r = session->sync_settings(kSource, targets, basic_tone());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Catalog error: Database error: database is locked");
    expect_earlier_settings();
    EXPECT_EQ(session->get_history_summary(), history_before);
}

TEST_F(SyncFailure, ATargetThatCannotBePutBackIsNamed) {
    // Writes 121 onwards put targets 119, 118, ... back; the fifth of them, target 115, fails.
    port->fail_write = [](std::uint64_t n) { return n == 120 || n == 125; };
    auto r = session->sync_settings(kSource, targets, basic_tone());
    ASSERT_FALSE(r);
    // The error that stopped the sync comes first, then the target that could not be restored with
    // its own reason.
    EXPECT_EQ(r.error().display(), "Catalog error: Database error: disk I/O error; could not restore image 115: "
                                   "Database error: disk I/O error");
    // One failed restore does not end the clean-up: targets 114 down to 1 still get their settings
    // back.
    expect_earlier_settings(115);
    EXPECT_EQ(catalog.settings(115)->basic_tone.exposure, 3.0f) << "left with the sync's settings";
    EXPECT_EQ(session->get_history_summary(), history_before);
}

}  // namespace
}  // namespace corlith::session
