// Edits that stay with their image: each opened file's settings and history loaded from its catalog
// entry and written back after every change the history records, across images and restarts, on
// the real catalog in a temporary folder.
#include <gtest/gtest.h>

#include "application/mod/image_edits.hpp"
#include "session_test_support.hpp"

namespace corlith::session {
namespace {

using namespace testing;
using json::Array;

std::vector<std::string> labels(const std::vector<CommandHistoryEntry>& entries) {
    std::vector<std::string> out;
    for (const CommandHistoryEntry& e : entries) out.push_back(command::describe_command(e.command));
    return out;
}

class ImageEdits : public SessionFixture {
protected:
    // A gradient PNG in the temporary folder, written once, opened by this spelling.
    ImageId open(const std::string& name) { return open_path(file(name)); }
    ImageId open_path(const fs::path& path) {
        auto id = session->open_image(path);
        if (!id) {
            ADD_FAILURE() << path << ": " << id.error().display();
            return 0;
        }
        return *id;
    }
    fs::path file(const std::string& name) {
        const fs::path p = dir / name;
        if (!fs::exists(p)) write_png(p, 40, 30);
        return p;
    }

    // The entry of a file, as the catalog stores it; a file not registered yet is imported.
    std::uint64_t entry(const std::string& name) {
        const fs::path path = fs::canonical(file(name));
        auto e = catalog.adapter()->find_catalog_entry_by_path(path);
        if (e && !*e) {
            EXPECT_TRUE(catalog.adapter()->import_catalog_paths(path, true));
            e = catalog.adapter()->find_catalog_entry_by_path(path);
        }
        if (!e || !*e) {
            ADD_FAILURE() << name << " has no catalog entry";
            return 0;
        }
        return (*e)->image_id;
    }

    // What another process finds stored for the file: its settings and its history's commands.
    struct Stored {
        std::optional<edit::EditSettings> settings;
        std::vector<edit::Command> history;
    };
    Stored stored(const std::string& name) {
        auto other = catalog::CatalogAdapter::open(dir / "catalog.db");
        if (!other) {
            ADD_FAILURE() << other.error().display();
            return {};
        }
        const std::uint64_t id = entry(name);
        Stored out;
        auto settings = (*other)->load_edit_settings(id);
        EXPECT_TRUE(settings) << settings.error().display();
        if (settings) out.settings = *settings;
        auto history = (*other)->load_latest_command_history(id);
        EXPECT_TRUE(history) << history.error().display();
        if (history && *history) {
            auto commands = edit::command_list_from_text(**history);
            EXPECT_TRUE(commands) << commands.error();
            if (commands) out.history = std::move(*commands);
        }
        return out;
    }

    // A new process on the same catalog file: every store opened afresh, a new session.
    void restart() {
        auto reopened = catalog::CatalogAdapter::open(dir / "catalog.db");
        ASSERT_TRUE(reopened) << reopened.error().display();
        port = std::make_shared<FailingCatalog>(std::shared_ptr<catalog::CatalogAdapter>(std::move(*reopened)));
        session = make_session(port, exporter);
    }
};

TEST_F(ImageEdits, EachImageKeepsItsOwnEditsAndHistory) {
    open("a.png");
    ASSERT_TRUE(session->execute_command(tone("exposure", 1.5, "Exposure")));
    ASSERT_TRUE(session->execute_command(tone("contrast", 20, "Contrast")));
    ASSERT_TRUE(session->undo());

    open("b.png");
    EXPECT_EQ(session->get_active_params(), dag::NodeParams{}) << "nothing of a's edits";
    EXPECT_TRUE(session->get_history_summary().empty());
    EXPECT_FALSE(session->can_undo());
    ASSERT_TRUE(session->execute_command(tone("shadows", 10, "Shadows")));

    open("a.png");
    EXPECT_EQ(session->get_active_params().exposure, 1.5f);
    EXPECT_EQ(session->get_active_params().contrast, 0.0f);
    EXPECT_EQ(session->get_active_params().shadows, 0.0f);
    EXPECT_EQ(labels(session->get_history_summary()), std::vector<std::string>{"Exposure"}) << "the undone entry is not kept";
    EXPECT_TRUE(session->can_undo());
    EXPECT_FALSE(session->can_redo());

    // Its first preview is a's picture with a's edits: what a session that only ever saw a shows.
    TestCatalog elsewhere(dir / "elsewhere.db");
    auto alone = make_session(elsewhere.adapter());
    ASSERT_TRUE(alone->open_image(file("a.png")));
    ASSERT_TRUE(alone->execute_command(tone("exposure", 1.5)));
    EXPECT_EQ(frame()->rgba, alone->clone_preview_slot().current()->rgba);

    ASSERT_TRUE(session->undo());
    EXPECT_EQ(session->get_active_params(), dag::NodeParams{});
    EXPECT_EQ(stored("a.png").settings, edit::default_edit_settings());
    EXPECT_TRUE(stored("a.png").history.empty());

    open("b.png");
    EXPECT_EQ(session->get_active_params().shadows, 10.0f);
    EXPECT_EQ(labels(session->get_history_summary()), std::vector<std::string>{"Shadows"});
}

TEST_F(ImageEdits, ARestartShowsTheLastEditsAndTheirHistoryUndoIncluded) {
    open("a.png");
    edit::cmd::CropRotate crop{{0, 0, 1, 1}, {0.1f, 0.2f, 0.7f, 0.6f}, {0, false, false}, {90, false, true}};
    ASSERT_TRUE(session->execute_command(tone("exposure", 0.75, "Exposure")));
    ASSERT_TRUE(session->execute_command(edit::cmd::WhiteBalance{0, 12, 0, -3}));
    ASSERT_TRUE(session->execute_command(
        tone({delta("hsl_aqua_saturation", -40.0), delta("tone_curve_points", Array{Array{0.0, 0.0}, Array{0.5, 0.6}, Array{1.0, 1.0}})},
             "Look")));
    ASSERT_TRUE(session->execute_command(crop));
    const dag::NodeParams edited = session->get_active_params();
    ASSERT_TRUE(session->undo());
    const dag::NodeParams before_crop = session->get_active_params();
    ASSERT_TRUE(session->redo());
    const auto history = labels(session->get_history_summary());

    restart();
    open("a.png");
    EXPECT_EQ(session->get_active_params(), edited);
    EXPECT_EQ(labels(session->get_history_summary()), history);
    ASSERT_TRUE(session->undo());
    EXPECT_EQ(session->get_active_params(), before_crop);
    EXPECT_EQ(labels(session->get_history_summary()), history) << "the undone entry stays until the next open";

    // The undo is kept too, and undoing everything leaves the file unedited.
    restart();
    open("a.png");
    EXPECT_EQ(session->get_active_params(), before_crop);
    EXPECT_EQ(session->get_history_summary().size(), 3u);
    while (session->can_undo()) ASSERT_TRUE(session->undo());
    EXPECT_EQ(session->get_active_params(), dag::NodeParams{});
    restart();
    open("a.png");
    EXPECT_EQ(session->get_active_params(), dag::NodeParams{});
    EXPECT_TRUE(session->get_history_summary().empty());
}

// One write per change, before the call returns, read back as another process would.
TEST_F(ImageEdits, EveryChangeTheHistoryRecordsIsWrittenAndALivePreviewIsNot) {
    const ImageId image = open("a.png");
    const std::uint64_t a = entry("a.png");
    open("source.png");
    edit::EditSettings look;
    look.basic_tone.exposure = -1;
    look.basic_tone.contrast = 5;
    catalog.store(entry("source.png"), look);
    open("a.png");
    edit::SyncSelection basic;
    basic.basic_tone = true;
    edit::EditSettings applied;
    applied.basic_tone.exposure = 2;

    const struct {
        const char* what;
        std::function<bool()> change;
        float exposure, contrast;  // stored and shown afterwards
        std::size_t history;
        std::uint64_t writes;
    } cases[] = {
        {"a command", [&] { return session->execute_command(tone("exposure", 1)).has_value(); }, 1, 0, 1, 1},
        {"a preset", [&] { return session->execute_command(tone({delta("exposure", 0.5), delta("contrast", 15.0)}, "Apply Preset")).has_value(); },
         0.5f, 15, 2, 1},
        {"undo", [&] { return session->undo().has_value(); }, 1, 0, 1, 1},
        {"redo", [&] { return session->redo().has_value(); }, 0.5f, 15, 2, 1},
        {"a jump", [&] { return session->jump_to_history_index(0).has_value(); }, 1, 0, 1, 1},
        {"a sync onto the open image",
         [&] {
             const SyncTargetRequest target{a, edit::SyncPolicy::Overwrite};
             return session->sync_settings(entry("source.png"), std::span(&target, 1), basic).has_value();
         },
         -1, 5, 2, 1},
        {"settings applied to it", [&] { return session->apply_edit_settings(image, applied).has_value(); }, 2, 0, 3, 1},
        {"undoing them", [&] { return session->undo().has_value(); }, -1, 5, 2, 1},
        {"redoing them", [&] { return session->redo().has_value(); }, 2, 0, 3, 1},
        {"a live preview", [&] { return session->apply_tone_preview(std::vector{delta("exposure", 3.0)}, 720).has_value(); },
         2, 0, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint64_t writes = port->edit_writes;
        ASSERT_TRUE(c.change());
        EXPECT_EQ(port->edit_writes - writes, c.writes);
        const Stored s = stored("a.png");
        ASSERT_TRUE(s.settings);
        EXPECT_EQ(s.settings->basic_tone.exposure, c.exposure);
        EXPECT_EQ(s.settings->basic_tone.contrast, c.contrast);
        EXPECT_EQ(s.history.size(), c.history);
        if (c.writes > 0) EXPECT_EQ(session->get_active_params().exposure, c.exposure) << "what is shown is what is stored";
    }
    EXPECT_EQ(session->get_active_params().exposure, 3.0f) << "the previewed value is shown, not stored";
}

// Settings that came from elsewhere (another program's sidecar, a sync while the file was closed)
// are where its history starts: undo goes back to them, also after a restart.
TEST_F(ImageEdits, UndoGoesBackToTheSettingsTheHistoryStartedFrom) {
    open("other.png");
    edit::EditSettings from_elsewhere;
    from_elsewhere.basic_tone.exposure = 0.8f;
    from_elsewhere.basic_tone.clarity = 12;
    from_elsewhere.metadata.keywords = {"kept"};
    catalog.store(entry("a.png"), from_elsewhere);

    open("a.png");
    EXPECT_EQ(session->get_active_params().exposure, 0.8f);
    ASSERT_TRUE(session->execute_command(tone("contrast", 30)));
    ASSERT_TRUE(session->undo());
    EXPECT_EQ(session->get_active_params().exposure, 0.8f);
    EXPECT_EQ(session->get_active_params().clarity, 12.0f);
    EXPECT_EQ(stored("a.png").settings, from_elsewhere);
    ASSERT_TRUE(session->redo());

    restart();
    open("a.png");
    EXPECT_EQ(session->get_active_params().contrast, 30.0f);
    ASSERT_TRUE(session->undo());
    EXPECT_EQ(session->get_active_params().contrast, 0.0f);
    EXPECT_EQ(session->get_active_params().exposure, 0.8f) << "what no command of the history set stays";
    EXPECT_EQ(session->get_active_params().clarity, 12.0f);
    EXPECT_EQ(stored("a.png").settings, from_elsewhere) << "keywords and all";
}

// The history holds 20 entries; the one that falls off its oldest end keeps its effect.
TEST_F(ImageEdits, TheOldestEntryLeavesItsEffectBehindWhenTheHistoryIsFull) {
    open("a.png");
    ASSERT_TRUE(session->execute_command(tone("exposure", 1)));
    for (int i = 1; i <= 20; ++i) ASSERT_TRUE(session->execute_command(tone(i % 2 ? "contrast" : "shadows", i)));
    ASSERT_EQ(session->get_history_summary().size(), 20u);
    ASSERT_TRUE(session->undo());
    EXPECT_EQ(session->get_active_params().exposure, 1.0f);
    EXPECT_EQ(session->get_active_params().shadows, 18.0f);
    EXPECT_EQ(session->get_active_params().contrast, 19.0f);
    EXPECT_EQ(stored("a.png").settings->basic_tone.exposure, 1.0f);
    EXPECT_EQ(stored("a.png").history.size(), 19u);
}

// Registration stores the canonical path, so every spelling of a file reaches its one entry; an
// entry stored before that under the spelling the file is opened by is found too.
TEST_F(ImageEdits, AFileOpensAsItsOneEntryWhateverItsSpelling) {
    const fs::path real = dir / "photos";
    fs::create_directories(real);
    write_png(real / "a.png", 40, 30);
    fs::create_directory_symlink(real, dir / "link");
    const fs::path canonical = fs::canonical(real / "a.png");
    const std::string base = dir.path().string();
    const struct {
        const char* what;
        fs::path path;
    } spellings[] = {
        {"as it is", real / "a.png"},
        {"a doubled slash", base + "//photos//a.png"},
        {"a dot folder", base + "/./photos/./a.png"},
        {"a parent step", base + "/photos/../photos/a.png"},
        {"through a link", dir / "link" / "a.png"},
    };
    std::optional<std::uint64_t> id;
    for (const auto& s : spellings) {
        SCOPED_TRACE(s.what);
        const ImageId opened = open_path(s.path);
        const auto entry = session->catalog_id_of_image(opened);
        ASSERT_TRUE(entry);
        if (!id) id = entry;
        EXPECT_EQ(entry, id);
        EXPECT_EQ(catalog.adapter()->count_images(), 1u);
    }
    // Added as a folder import adds it: in place, with its thumbnail and pixel size.
    auto stored_entry = catalog.adapter()->load_catalog_entry(*id);
    ASSERT_TRUE(stored_entry && *stored_entry);
    EXPECT_EQ((*stored_entry)->file_path, canonical);
    EXPECT_EQ((*stored_entry)->file_name, "a.png");
    EXPECT_EQ(std::pair((*stored_entry)->metadata.width, (*stored_entry)->metadata.height), std::pair(40u, 30u));
    auto thumbnail = catalog.adapter()->load_thumbnail(*id);
    ASSERT_TRUE(thumbnail && *thumbnail);
    EXPECT_EQ(std::vector<std::uint8_t>((*thumbnail)->begin(), (*thumbnail)->begin() + 2), (std::vector<std::uint8_t>{0xFF, 0xD8}));
    EXPECT_EQ(std::distance(fs::directory_iterator(real), fs::directory_iterator()), 1) << "nothing copied";

    write_png(real / "older.png", 40, 30);
    catalog.add_image(500, (dir / "link" / "older.png").string(), 40, 30);
    EXPECT_EQ(session->catalog_id_of_image(open_path(dir / "link" / "older.png")), 500u);
    EXPECT_EQ(catalog.adapter()->count_images(), 2u);
}

TEST_F(ImageEdits, ACatalogThatCannotBeReadLeavesTheImageUnopened) {
    const ImageId first = open("first.png");
    const std::uint64_t bad_history = entry("history.png");
    ASSERT_TRUE(catalog.adapter()->save_command_history(bad_history, R"([{"Nope":{}}])"));
    const std::uint64_t locked = entry("locked.png");
    port->fail_read = [&](ImageId id) { return id == locked; };
    const struct {
        const char* name;
        std::string error;
    } cases[] = {
        {"locked.png", "IO error: Catalog error: Database error: database is locked"},
        {"history.png", "IO error: Catalog error: the stored history of " + image::image_id_text(bad_history) +
                            " cannot be read: unknown variant `Nope`, expected one of `AdjustTone`, `CropRotate`, "
                            "`BrushStroke`, `LinearGradient`, `RadialGradient`, `AiMask`, `WhiteBalance`, "
                            "`LensCorrection`, `SyncSettings`, `MetadataUpdate` at line 1 column 8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SessionState before = state_of(*session);
        auto opened = session->open_image(file(c.name));
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().display(), c.error);
        EXPECT_EQ(state_of(*session), before);
        EXPECT_EQ(session->active_image_id(), first);
    }
}

// A change the catalog refuses to store is reported; the next change stores everything.
TEST_F(ImageEdits, AnEditThatCannotBeStoredIsReported) {
    open("a.png");
    port->fail_edits = [](std::uint64_t) { return true; };
    auto refused = session->execute_command(tone("exposure", 1));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "Command execution failed: Catalog error: Database error: database or disk is full");
    EXPECT_EQ(session->get_history_summary().size(), 1u) << "recorded, and shown";
    auto undo_refused = session->undo();
    ASSERT_FALSE(undo_refused);
    EXPECT_EQ(undo_refused.error().display(), refused.error().display());
    port->fail_edits = [](std::uint64_t) { return false; };
    ASSERT_TRUE(session->redo());
    ASSERT_TRUE(session->execute_command(tone("contrast", 4)));
    const Stored s = stored("a.png");
    ASSERT_TRUE(s.settings);
    EXPECT_EQ(s.settings->basic_tone.exposure, 1.0f);
    EXPECT_EQ(s.settings->basic_tone.contrast, 4.0f);
    EXPECT_EQ(s.history.size(), 2u);
}

TEST(ImageEditRecords, TheEngineParametersAndTheRecordReadEachOther) {
    edit::EditSettings record;
    record.basic_tone.whites = 7;
    record.hsl.luminance[5] = -20;
    record.tone_curve.points_g = {{0, 0.1f}, {1, 0.9f}};
    record.color_grading.blending = 70;
    record.detail.sharpening_radius = 2.5f;  // no parameter of the engine's own
    record.crop_rotation.crop = {0.1f, 0.3f, 0.7f, 0.3f};
    record.crop_rotation.aspect_ratio = 1.5f;
    record.lens_correction.distortion = 4;
    record.metadata.rating = 4;
    record.local_adjustments.ai_masks = {{"m1", "Sky", {}}};
    EXPECT_EQ(settings_with_params(record, engine_for_settings(record).params), record);

    dag::NodeParams params = engine_for_settings(record).params;
    params.whites = 0;
    params.hsl_blue_luminance = 5;
    params.crop_right = 0.5f;
    const edit::EditSettings back = settings_with_params(record, params);
    EXPECT_EQ(back.basic_tone.whites, 0.0f);
    EXPECT_EQ(back.hsl.luminance[5], 5.0f);
    EXPECT_EQ(back.crop_rotation.crop.width, 0.5f - 0.1f);
    EXPECT_EQ(back.detail.sharpening_radius, 2.5f);
    EXPECT_EQ(back.metadata.rating, 4);
    EXPECT_EQ(engine_for_settings(edit::default_edit_settings()).params, dag::NodeParams{});
}

}  // namespace
}  // namespace corlith::session
