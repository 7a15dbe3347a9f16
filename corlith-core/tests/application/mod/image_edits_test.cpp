// Edits that stay with their image: each opened file's settings and history loaded from its catalog
// entry and written back after every change the history records, across images and restarts, on
// the real catalog in a temporary folder.
#include <gtest/gtest.h>

#include "application/mod/image_edits.hpp"
#include "application/mod/layer_mask_files.hpp"
#include "session_test_support.hpp"

namespace corlith::session {
namespace {

using namespace testing;
using json::Array;

// Goes by what each command says of itself, not by the label kept with the history entry, so the
// lists compared with it hold even where an entry was given a different name when it was recorded.
std::vector<std::string> labels(const std::vector<CommandHistoryEntry>& entries) {
    std::vector<std::string> out;
    for (const CommandHistoryEntry& e : entries) out.push_back(command::describe_command(e.command));
    return out;
}

// The fixture reaches one catalog file by two ways. The session works through port, where a test
// can make reads or writes fail; catalog.adapter() goes around port, so setting up and checking a
// test is not hit by those failures.
class ImageEdits : public SessionFixture {
protected:
    // A gradient PNG in the temporary folder, written once, opened by this spelling.
    ImageId open(const std::string& name) { return open_path(file(name)); }
    ImageId open_path(const fs::path& path) {
        // A file that cannot be opened marks the test as failed but does not end it: the caller
        // gets 0 and goes on, so later expectations may fail only as a consequence of this one.
        auto id = session->open_image(path);
        if (!id) {
            ADD_FAILURE() << path << ": " << id.error().display();
            return 0;
        }
        return *id;
    }
    fs::path file(const std::string& name) {
        const fs::path p = dir / name;
        // The check keeps a file that is already there, so opening the same name again, or after a
        // restart, meets the same bytes. The 40 x 30 size is relied on by the mask tests further
        // down.
        if (!fs::exists(p)) write_png(p, 40, 30);
        return p;
    }

    // The entry of a file, as the catalog stores it; a file not registered yet is imported.
    std::uint64_t entry(const std::string& name) {
        // The lookup uses the canonical path because that is what an import stores. A missing
        // entry is imported and looked up a second time to get its id; a lookup that itself fails
        // skips the import and ends in the failure below, with 0 returned.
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
        // Stays unset when the settings could not be read; the failed read is then already
        // recorded as a test failure.
        std::optional<edit::EditSettings> settings;
        std::vector<edit::Command> history;
    };
    // Opens its own adapter on the database file for every call, so what it returns has really
    // reached the file and is not something the session still holds in memory. The commands pass
    // through the text parser, so a stored history that no longer parses fails here too. No stored
    // history and an empty one both come back as an empty vector.
    Stored stored(const std::string& name) {
        auto other = catalog::CatalogAdapter::open(dir / "catalog.db");
        if (!other) {
            ADD_FAILURE() << other.error().display();
            return {};
        }
        const std::uint64_t id = entry(name);
        Stored out;
        auto settings = (*other)->load_edit_settings(id);
        // The streamed message is evaluated only when the expectation fails, so error() is not
        // called on a result that holds a value.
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
        // The session is replaced together with its port, so whatever a test had set on the old
        // ones is gone: failure hooks, the history clock and the mask folder have to be set again
        // before the next open. A failed assertion here leaves only this function, not the test
        // that called it.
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
    // Contrast is undone before the switch, so the return to a.png must bring back one entry and
    // not two, with nothing left to redo.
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
    // The reference comes from a second session on a catalog of its own, which has never seen
    // b.png or an undo. Comparing pixels with it shows whether anything of the other image leaked
    // into the rendering, which the parameters alone would not tell.
    auto alone = make_session(elsewhere.adapter());
    ASSERT_TRUE(alone->open_image(file("a.png")));
    ASSERT_TRUE(alone->execute_command(tone("exposure", 1.5)));
    EXPECT_EQ(frame()->rgba, alone->clone_preview_slot().current()->rgba);

    ASSERT_TRUE(session->undo());
    EXPECT_EQ(session->get_active_params(), dag::NodeParams{});
    // Undoing the last entry writes the default settings and an empty history, so the stored
    // record follows the undo instead of keeping the last edit.
    EXPECT_EQ(stored("a.png").settings, edit::default_edit_settings());
    EXPECT_TRUE(stored("a.png").history.empty());

    open("b.png");
    EXPECT_EQ(session->get_active_params().shadows, 10.0f);
    EXPECT_EQ(labels(session->get_history_summary()), std::vector<std::string>{"Shadows"});
}

TEST_F(ImageEdits, ARestartShowsTheLastEditsAndTheirHistoryUndoIncluded) {
    open("a.png");
    // The order is old crop, new crop, old angle and flips, new angle and flips. The new side
    // changes crop, angle and a flip at once, so a restart has to bring back all of them.
    edit::cmd::CropRotate crop{{0, 0, 1, 1}, {0.1f, 0.2f, 0.7f, 0.6f}, {0, false, false}, {90, false, true}};
    ASSERT_TRUE(session->execute_command(tone("exposure", 0.75, "Exposure")));
    ASSERT_TRUE(session->execute_command(edit::cmd::WhiteBalance{0, 12, 0, -3}));
    // One command with two changes, one of them a list of curve points, so the stored history has
    // to carry nested arrays as well as plain numbers.
    ASSERT_TRUE(session->execute_command(
        tone({delta("hsl_aqua_saturation", -40.0), delta("tone_curve_points", Array{Array{0.0, 0.0}, Array{0.5, 0.6}, Array{1.0, 1.0}})},
             "Look")));
    ASSERT_TRUE(session->execute_command(crop));
    const dag::NodeParams edited = session->get_active_params();
    // The undo and redo leave the history at its four entries; they are here only to catch the
    // parameters as they are without the crop, which the undo after the restart is compared with.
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
    // Four commands less the undone crop: the undo before this restart wrote a history of three,
    // and the fourth entry was held only by the session that is now gone.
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
    // Opening another file registers source.png, and its settings are then written straight to the
    // catalog. The open after that makes a.png the active image again, which the sync case needs,
    // since it is meant to hit the image being shown.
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

    // The cases run in this order on one session, and each starts from what the one before left.
    // The jump to index 0 keeps the first entry applied, so it shows exposure 1 with one entry;
    // the sync then replaces the entry that could be redone and makes the count 2, and the applied
    // settings make it 3.
    const struct {
        const char* what;
        std::function<bool()> change;
        float exposure, contrast;  // stored and shown afterwards
        // Entries in the stored history after the change; undone ones do not count, so undo lowers
        // it from 2 to 1 and redo raises it again.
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
        // The counter runs on over the whole test, so each case is measured by the difference from
        // its own start.
        const std::uint64_t writes = port->edit_writes;
        ASSERT_TRUE(c.change());
        EXPECT_EQ(port->edit_writes - writes, c.writes);
        const Stored s = stored("a.png");
        ASSERT_TRUE(s.settings);
        EXPECT_EQ(s.settings->basic_tone.exposure, c.exposure);
        EXPECT_EQ(s.settings->basic_tone.contrast, c.contrast);
        EXPECT_EQ(s.history.size(), c.history);
        // The live preview is the one case without a write, and there the two differ on purpose: 2
        // is stored while 3 is shown.
        if (c.writes > 0) {
            EXPECT_EQ(session->get_active_params().exposure, c.exposure) << "what is shown is what is stored";
        }
    }
    EXPECT_EQ(session->get_active_params().exposure, 3.0f) << "the previewed value is shown, not stored";
}

// Settings that came from elsewhere (another program's sidecar, a sync while the file was closed)
// are where its history starts: undo goes back to them, also after a restart.
TEST_F(ImageEdits, UndoGoesBackToTheSettingsTheHistoryStartedFrom) {
    // Another file is opened first so that a.png is closed while its settings are written behind
    // the session, as a sync or a sidecar import would do it.
    open("other.png");
    edit::EditSettings from_elsewhere;
    from_elsewhere.basic_tone.exposure = 0.8f;
    from_elsewhere.basic_tone.clarity = 12;
    // Keywords are not among the edit parameters, so they show whether undo writes back the whole
    // record it started from or only the part the editor shows.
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
    // After the restart the one stored command is taken away and nothing is left to replay, so the
    // exposure of 0.8 can only come from the settings kept as the start of the history. Rebuilding
    // from defaults would give 0 here.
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
    // Contrast and shadows take turns because two commands in a row on the same control merge into
    // one entry. With the exposure before them this makes 21 entries, one more than fits, so the
    // exposure is the one that drops out.
    for (int i = 1; i <= 20; ++i) ASSERT_TRUE(session->execute_command(tone(i % 2 ? "contrast" : "shadows", i)));
    ASSERT_EQ(session->get_history_summary().size(), 20u);
    ASSERT_TRUE(session->undo());
    EXPECT_EQ(session->get_active_params().exposure, 1.0f);
    // The undone command is number 20, shadows 20. Shadows go back to the value of command 18,
    // while contrast keeps that of command 19.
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
    // The odd spellings are joined as strings: appending a part that begins with a slash through
    // the path operator would drop the base on POSIX systems, and the doubled slash would not be
    // tested.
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
        // The first spelling sets the id and every later one must reach the same. The count is
        // checked on each turn as well, so a second entry is reported with the spelling that made
        // it.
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
    // FF D8 are the first two bytes of a JPEG, so the thumbnail is checked to be an encoded
    // picture and not just some bytes.
    EXPECT_EQ(std::vector<std::uint8_t>((*thumbnail)->begin(), (*thumbnail)->begin() + 2), (std::vector<std::uint8_t>{0xFF, 0xD8}));
    // Counts the files in the folder, so it has to come before older.png is written there.
    EXPECT_EQ(std::distance(fs::directory_iterator(real), fs::directory_iterator()), 1) << "nothing copied";

    write_png(real / "older.png", 40, 30);
    // This entry holds the path through the link, so a search by the canonical path alone finds
    // nothing. The id 500 shows that the stored entry was taken, and the count of 2 that no third
    // one was made beside it.
    catalog.add_image(500, (dir / "link" / "older.png").string(), 40, 30);
    EXPECT_EQ(session->catalog_id_of_image(open_path(dir / "link" / "older.png")), 500u);
    EXPECT_EQ(catalog.adapter()->count_images(), 2u);
}

TEST_F(ImageEdits, ACatalogThatCannotBeReadLeavesTheImageUnopened) {
    const ImageId first = open("first.png");
    const std::uint64_t bad_history = entry("history.png");
    // Valid JSON that names a command which does not exist, so the failure comes from reading the
    // commands and not from the database. The column in the expected error is 8, the closing quote
    // of the name in this text.
    ASSERT_TRUE(catalog.adapter()->save_command_history(bad_history, R"([{"Nope":{}}])"));
    const std::uint64_t locked = entry("locked.png");
    // Only the reads of this one entry fail; the history case after it passes the same port and
    // must fail for its own reason.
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
        // The state is taken again for each case and compared as a whole, so an open that fails
        // halfway may not have cleared or replaced anything of first.png, which stays the active
        // image.
        const SessionState before = state_of(*session);
        auto opened = session->open_image(file(c.name));
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().display(), c.error);
        EXPECT_EQ(state_of(*session), before);
        EXPECT_EQ(session->active_image_id(), first);
    }
}

// A change the catalog refuses to store is reported and taken back; the next change stores everything.
TEST_F(ImageEdits, AnEditThatCannotBeStoredIsReported) {
    open("a.png");
    port->fail_edits = [](std::uint64_t) { return true; };
    auto refused = session->execute_command(tone("exposure", 1));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "Command execution failed: Catalog error: Database error: database or disk is full"
                                         " (the change was not saved and has been taken back)");
    EXPECT_TRUE(session->get_history_summary().empty()) << "neither recorded nor shown";
    EXPECT_EQ(session->get_active_params(), dag::NodeParams{});
    port->fail_edits = [](std::uint64_t) { return false; };
    ASSERT_TRUE(session->execute_command(tone("exposure", 1)));
    ASSERT_TRUE(session->execute_command(tone("contrast", 4)));
    const Stored s = stored("a.png");
    ASSERT_TRUE(s.settings);
    EXPECT_EQ(s.settings->basic_tone.exposure, 1.0f);
    EXPECT_EQ(s.settings->basic_tone.contrast, 4.0f);
    // Two entries and not three: the refused command left nothing behind that a later write could
    // have carried along.
    EXPECT_EQ(s.history.size(), 2u);
}

// Every change the history records, refused by the catalog: the parameters, the history, the
// preview and what the catalog holds (for this image and any other the change wrote) stay as they
// were stored before the call, and the error says the change was taken back.
TEST_F(ImageEdits, EveryChangeWhoseWriteFailsIsTakenBack) {
    const ImageId image = open("a.png");
    const std::uint64_t a = entry("a.png"), b = entry("b.png"), source = entry("source.png");
    edit::EditSettings look;
    look.basic_tone.exposure = -1;
    catalog.store(source, look);
    edit::EditSettings b_before;
    b_before.basic_tone.shadows = 7;
    catalog.store(b, b_before);
    ASSERT_TRUE(session->execute_command(tone("exposure", 1, "Exposure")));
    ASSERT_TRUE(session->execute_command(tone("contrast", 10, "Contrast")));
    ASSERT_TRUE(session->execute_command(tone("shadows", 20, "Shadows")));
    ASSERT_TRUE(session->undo());  // something to redo, and to undo

    edit::SyncSelection basic;
    basic.basic_tone = true;
    edit::EditSettings applied;
    applied.basic_tone.exposure = 2;
    edit::EditSettings b_after;
    b_after.basic_tone.shadows = -30;
    // A sync command carries the settings of its target before and after, so executing it writes
    // b.png as well as the history of a.png. A refusal has to leave both as they were, which is
    // why b.png is compared in every case.
    edit::cmd::SyncSettings onto_b;
    onto_b.source_image_id = a;
    onto_b.target_image_ids = {b};
    onto_b.selection = basic;
    onto_b.targets = {{b, edit::SyncPolicy::Overwrite, b_before, b_after}};
    const std::string not_saved = "Catalog error: Database error: database or disk is full"
                                  " (the change was not saved and has been taken back)";
    // Commands, undo, redo and jumps report the failure with this prefix; syncing settings and
    // applying them return the catalog error without it.
    const std::string command_not_saved = "Command execution failed: " + not_saved;
    const struct {
        const char* what;
        std::function<std::string()> change;  // the error, or "" when it succeeded
        std::string error;
    } cases[] = {
        {"a command", [&] { auto r = session->execute_command(tone("exposure", 2)); return r ? "" : r.error().display(); },
         command_not_saved},
        {"a preset",
         [&] {
             auto r = session->execute_command(tone({delta("exposure", 0.5), delta("clarity", 15.0)}, "Apply Preset"));
             return r ? "" : r.error().display();
         },
         command_not_saved},
        {"a quick turn",
         [&] {
             auto r = session->execute_command(edit::cmd::CropRotate{{0, 0, 1, 1}, {0, 0, 1, 1}, {0, false, false}, {90, false, false}});
             return r ? "" : r.error().display();
         },
         command_not_saved},
        {"undo", [&] { auto r = session->undo(); return r ? "" : r.error().display(); }, command_not_saved},
        {"redo", [&] { auto r = session->redo(); return r ? "" : r.error().display(); }, command_not_saved},
        {"a jump", [&] { auto r = session->jump_to_history_index(2); return r ? "" : r.error().display(); }, command_not_saved},
        {"a sync command onto another image",
         [&] { auto r = session->execute_command(onto_b); return r ? "" : r.error().display(); }, command_not_saved},
        {"a sync onto the open image",
         [&] {
             const SyncTargetRequest target{a, edit::SyncPolicy::Overwrite};
             auto r = session->sync_settings(source, std::span(&target, 1), basic);
             return r ? "" : r.error().display();
         },
         not_saved},
        {"settings applied to it",
         [&] { auto r = session->apply_edit_settings(image, applied); return r ? "" : r.error().display(); }, not_saved},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SessionState before = state_of(*session);
        const auto shown = frame();
        const Stored a_stored = stored("a.png");
        // Writes are refused only while the change runs. Every case starts from the same state
        // because the one before was taken back, so a change that is not fully undone also upsets
        // the cases that follow.
        port->fail_edits = [](std::uint64_t) { return true; };
        EXPECT_EQ(c.change(), c.error);
        port->fail_edits = [](std::uint64_t) { return false; };
        EXPECT_EQ(state_of(*session), before) << "parameters, history and preview slot";
        EXPECT_EQ(frame(), shown);
        const Stored a_after = stored("a.png");
        EXPECT_EQ(a_after.settings, a_stored.settings);
        EXPECT_EQ(a_after.history, a_stored.history);
        EXPECT_EQ(catalog.settings(b), b_before) << "the other image written back";
    }
    // The state taken back is the one a rebuild from the history gives, so later changes go on from it.
    ASSERT_TRUE(session->redo());
    EXPECT_EQ(session->get_active_params().shadows, 20.0f);
    EXPECT_EQ(stored("a.png").history.size(), 3u);
}

// A value previewed live and then committed, refused: the editor goes back to what is stored, the
// preview included, not to the previewed value.
TEST_F(ImageEdits, ARefusedCommitAfterALivePreviewShowsWhatIsStored) {
    open("a.png");
    ASSERT_TRUE(session->execute_command(tone("exposure", 0.5)));
    // Parameters and pixels are kept before the live preview, because the state just before the
    // refused call already shows exposure 2 and would be the wrong one to return to.
    const dag::NodeParams stored_params = session->get_active_params();
    const std::vector<std::uint8_t> stored_pixels = frame()->rgba;
    ASSERT_TRUE(session->apply_tone_preview(std::vector{delta("exposure", 2.0)}, 720));
    port->fail_edits = [](std::uint64_t) { return true; };
    ASSERT_FALSE(session->execute_command(tone("exposure", 2.0)));
    EXPECT_EQ(session->get_active_params(), stored_params);
    EXPECT_EQ(session->get_history_summary().size(), 1u);
    EXPECT_EQ(frame()->rgba, stored_pixels) << "the preview shows the stored edits again";
}

// The catalog locked by another connection past its busy timeout: the edit is refused, taken back,
// and another process finds what was there before.
TEST_F(ImageEdits, AnEditWhileAnotherConnectionHoldsTheCatalogIsTakenBack) {
    open("a.png");
    ASSERT_TRUE(session->execute_command(tone("exposure", 0.5, "Exposure")));
    const SessionState before = state_of(*session);
    auto other = sqlite::Connection::open((dir / "catalog.db").string(), sqlite::Connection::default_flags);
    ASSERT_TRUE(other);
    // BEGIN IMMEDIATE takes the write lock of the database at once, without changing anything. The
    // refusal thus comes from SQLite itself and not from a hook of the port.
    ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));
    auto refused = session->execute_command(tone("contrast", 25, "Contrast"));
    // The lock is given up before anything is checked, so a failing assertion does not leave it
    // held and the later reads and the restart find the database free.
    ASSERT_TRUE(other->exec("ROLLBACK"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "Command execution failed: Catalog error: Database error: database is locked"
                                         " (the change was not saved and has been taken back)");
    EXPECT_EQ(state_of(*session), before);
    const Stored s = stored("a.png");
    EXPECT_EQ(s.settings->basic_tone.contrast, 0.0f);
    EXPECT_EQ(s.history.size(), 1u);
    restart();
    open("a.png");
    EXPECT_EQ(labels(session->get_history_summary()), std::vector<std::string>{"Exposure"});
    EXPECT_EQ(session->get_active_params().contrast, 0.0f);
}

// Each entry keeps the time it was made and the name of what it changed, across a restart; the
// clock is the test's, moved on between the edits.
TEST_F(ImageEdits, HistoryEntriesKeepTheirTimesAndNamesAcrossARestart) {
    using namespace std::chrono;
    // The 17 nanoseconds show whether the full precision is stored: a time rounded to microseconds
    // or seconds would no longer be equal after the restart. The clock reads this variable by
    // reference, so assigning to it moves the time on.
    command::HistoryTimestamp now = sys_days{year{2024} / 6 / 3} + hours{8} + nanoseconds{17};
    session->with_history_clock([&] { return now; });
    // What the interface sends: a quick turn adds 90 degrees to the angle shown, a quick flip keeps
    // crop and angle; the old side is always the full frame.
    const auto geometry = [](edit::CropRect crop, float degrees, bool flip) -> edit::Command {
        return edit::cmd::CropRotate{{0, 0, 1, 1}, crop, {0, false, false}, {degrees, flip, false}};
    };
    const edit::CropRect full{0, 0, 1, 1}, cut{0.1f, 0.1f, 0.5f, 0.6f};
    const auto at = [&](minutes m) { return sys_days{year{2024} / 6 / 3} + hours{8} + nanoseconds{17} + m; };
    open("a.png");
    ASSERT_TRUE(session->execute_command(tone("exposure", 1, "Exposure")));
    now = at(minutes{2});
    ASSERT_TRUE(session->execute_command(tone("contrast", 5, "Contrast")));
    now = at(minutes{3});
    ASSERT_TRUE(session->execute_command(tone("contrast", 9, "Contrast")));  // merged: the newer time
    now = at(minutes{10});
    ASSERT_TRUE(session->execute_command(geometry(full, 90, false)));
    now = at(minutes{11});
    // A quarter turn from 90 gives 180, written as -180. The name goes by the step from the entry
    // before: -180 less 90 is -270, the same turn as 90, hence a second entry named as a turn of
    // 90 degrees. The next command keeps the angle and changes only the flip.
    ASSERT_TRUE(session->execute_command(geometry(full, -180, false)));
    now = at(minutes{12});
    ASSERT_TRUE(session->execute_command(geometry(full, -180, true)));
    now = at(minutes{13});
    ASSERT_TRUE(session->execute_command(geometry(cut, -180, true)));
    now = at(minutes{14});
    ASSERT_TRUE(session->execute_command(edit::cmd::WhiteBalance{0, 10, 0, 0}));
    // The undone white balance is still listed in this session but not written, so the names and
    // times below have six items while the summary has seven until its last is removed.
    ASSERT_TRUE(session->undo());  // not stored

    const std::vector<std::string> names{"Exposure", "Contrast", "Rotate 90\u00b0", "Rotate 90\u00b0",
                                         "Flip Horizontal", "Crop / Rotate"};
    const std::vector<command::HistoryTimestamp> times{at(minutes{0}),  at(minutes{3}),  at(minutes{10}),
                                                       at(minutes{11}), at(minutes{12}), at(minutes{13})};
    const auto shown = [&] {
        std::vector<std::string> n;
        std::vector<command::HistoryTimestamp> t;
        for (const CommandHistoryEntry& e : session->get_history_summary()) {
            n.push_back(e.label);
            t.push_back(e.timestamp);
        }
        return std::pair(n, t);
    };
    auto [names_now, times_now] = shown();
    names_now.pop_back();  // the undone entry
    times_now.pop_back();
    EXPECT_EQ(names_now, names);
    EXPECT_EQ(times_now, times);

    restart();
    // The new clock is far from every recorded time and set before the file is opened, so an entry
    // stamped on opening would show up at once as five hours late.
    now = at(hours{5});
    session->with_history_clock([&] { return now; });
    open("a.png");
    EXPECT_EQ(shown(), std::pair(names, times));
}

// A history stored before entries kept their times: every entry shows the time of opening, as
// before, and its name comes from replaying the history.
TEST_F(ImageEdits, AnOlderStoredHistoryShowsTheOpeningTimeAndNamesItsEntries) {
    using namespace std::chrono;
    const command::HistoryTimestamp opened = sys_days{year{2024} / 7 / 9} + hours{14};
    const std::uint64_t a = entry("a.png");
    const auto turn = [](float degrees, bool flip) -> edit::Command {
        return edit::cmd::CropRotate{{0, 0, 1, 1}, {0, 0, 1, 1}, {0, false, false}, {degrees, flip, false}};
    };
    const std::vector<edit::Command> commands{tone("exposure", 1, "Exposure"), turn(90, false), turn(90, true),
                                              turn(-180, true)};
    // These settings are what the four commands add up to, so record and history agree as they
    // would after real edits.
    edit::EditSettings settings;
    settings.basic_tone.exposure = 1;
    settings.crop_rotation.rotation_degrees = -180;
    settings.crop_rotation.flip_horizontal = true;
    // Only settings and commands are stored, with no times or names, so both have to be found on
    // opening; the clock is therefore set before the file is opened.
    ASSERT_TRUE(catalog.adapter()->save_image_edits(a, *edit::serialize_edit_settings_json(settings),
                                                    *edit::command_list_to_text(commands)));
    session->with_history_clock([&] { return opened; });
    open("a.png");
    std::vector<std::string> names;
    for (const CommandHistoryEntry& e : session->get_history_summary()) {
        names.push_back(e.label);
        EXPECT_EQ(e.timestamp, opened);
    }
    // Each turn is named by what differs from the command before it: the third command keeps 90
    // degrees and adds a flip, the fourth keeps the flip and goes from 90 to -180, again a quarter
    // turn.
    EXPECT_EQ(names, (std::vector<std::string>{"Exposure", "Rotate 90\u00b0", "Flip Horizontal", "Rotate 90\u00b0"}));
    EXPECT_EQ(session->get_active_params().rotation, -180.0f);
}

// The AI mask layers the engine shows, in order.
std::vector<dag::AiMask> ai_masks(EditorSession& session) {
    // The layers are copied out while the engine is at hand, so the result stays valid when the
    // session changes its layers or is replaced.
    return session.with_engine([](dag::DagEngine& engine) {
        std::vector<dag::AiMask> out;
        for (const dag::LocalAdjustmentLayer& l : engine.layers)
            if (const auto* m = std::get_if<dag::AiMask>(&l)) out.push_back(*m);
        return out;
    });
}

// Mean of the colour channels over the columns [from, to) of a 40-pixel-wide RGBA frame.
double mean_level(const std::vector<std::uint8_t>& rgba, std::uint32_t from, std::uint32_t to) {
    double sum = 0;
    // The row count comes from the size of the buffer: 4800 bytes at 160 a row are 30 rows. Alpha
    // is left out of the sum, and the range must not be empty, since its width is a divisor below.
    const std::size_t rows = rgba.size() / (40 * 4);
    for (std::size_t y = 0; y < rows; ++y)
        for (std::uint32_t x = from; x < to; ++x)
            for (std::size_t c = 0; c < 3; ++c) sum += rgba[(y * 40 + x) * 4 + c];
    return sum / (3.0 * (to - from) * rows);
}

TEST_F(ImageEdits, AnAiMaskLayerComesBackAfterARestartUntilItIsDeleted) {
    const fs::path masks = dir / "catalog.db.masks";
    session->with_layer_mask_folder(masks);
    const auto reopen = [&] {
        restart();
        // The folder is given to the new session before the file is opened, because the pixels of
        // the masks are read while opening; set later, the layer would not be shown.
        session->with_layer_mask_folder(masks);
        open("a.png");
    };
    open("a.png");  // 40 x 30
    const std::vector<std::uint8_t> plain = frame()->rgba;

    // The left half masked, a soft column in the middle.
    dag::AiMask made;
    // Quotes, a space and a slash in the id: it has to survive the stored record unchanged, and
    // cannot serve as a plain file name for the pixels.
    made.id = "mask \"1\"/x";
    made.label = "Subject";
    made.target = "subject";
    made.made_by_model = true;
    made.mask_width = 40;
    made.mask_height = 30;
    made.mask.resize(40 * 30);
    // The remainder by 40 is the column: value 59 lies in column 19 of the second row and gets
    // 0.4, columns 0 to 18 get 1 and columns 20 to 39 get 0.
    for (std::uint32_t i = 0; i < 40 * 30; ++i) made.mask[i] = i % 40 < 19 ? 1.0f : i % 40 == 19 ? 0.4f : 0.0f;
    ASSERT_TRUE(session->change_layers([&](dag::DagEngine& e) { EditorSession::push_local_adjustment(e.layers, made); }));
    // The exposure is set by a second change on the layer in the engine; the local copy keeps its
    // default, so the value found after the restart can only come from this later write.
    ASSERT_TRUE(session->change_layers([&](dag::DagEngine& e) {
        std::get<dag::AiMask>(e.layers.back()).params.exposure = 1.0f;
    }));

    reopen();
    std::vector<dag::AiMask> back = ai_masks(*session);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].id, made.id);
    EXPECT_EQ(back[0].label, "Subject");
    EXPECT_EQ(back[0].target, "subject");
    EXPECT_TRUE(back[0].made_by_model);
    EXPECT_EQ(back[0].params.exposure, 1.0f);
    EXPECT_FALSE(back[0].invert);
    ASSERT_EQ(back[0].mask_width, 40u);
    ASSERT_EQ(back[0].mask_height, 30u);
    ASSERT_EQ(back[0].mask.size(), made.mask.size());
    // The tolerance is half a step of 8 bits, the most that rounding a value to one of 256 levels
    // can move it.
    for (std::size_t i = 0; i < made.mask.size(); ++i)
        ASSERT_NEAR(back[0].mask[i], made.mask[i], 0.5 / 255) << "pixel " << i;
    // The picture is rendered under it: brighter where the mask is, as without it where it is 0.
    ASSERT_EQ(frame()->width, 40u);
    ASSERT_EQ(frame()->rgba.size(), plain.size());
    // Column 19, with its partial mask, is in neither range, so one side is measured fully under
    // the mask and the other fully outside it.
    EXPECT_GT(mean_level(frame()->rgba, 0, 19), 1.3 * mean_level(plain, 0, 19));
    EXPECT_NEAR(mean_level(frame()->rgba, 20, 40), mean_level(plain, 20, 40), 0.5);

    ASSERT_TRUE(session->change_layers([&](dag::DagEngine& e) {
        auto& m = std::get<dag::AiMask>(e.layers.back());
        m.invert = !m.invert;
    }));
    ASSERT_TRUE(session->execute_command(tone("contrast", 10, "Contrast"))) << "a later edit keeps the layer";
    reopen();
    back = ai_masks(*session);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_TRUE(back[0].invert);
    EXPECT_EQ(back[0].params.exposure, 1.0f);
    EXPECT_EQ(session->get_active_params().contrast, 10.0f);
    // Seen to exist after the restarts and the contrast edit, so that its absence after the
    // deletion below means it was removed and not that it was never there.
    ASSERT_TRUE(fs::exists(layer_mask_file(masks, entry("a.png"), made.id)));

    ASSERT_TRUE(session->change_layers([&](dag::DagEngine& e) { e.remove_local_adjustment(made.id); }));
    EXPECT_FALSE(fs::exists(layer_mask_file(masks, entry("a.png"), made.id))) << "its pixels go with it";
    EXPECT_TRUE(stored("a.png").settings->local_adjustments.ai_masks.empty());
    reopen();
    EXPECT_TRUE(ai_masks(*session).empty());
}

// A record's mask whose pixels are not found (an older record, a lost file) is kept as it is and
// shown nowhere; a record without the new members reads as before.
TEST_F(ImageEdits, AStoredMaskWithoutPixelsStaysInTheRecord) {
    edit::EditSettings record;
    record.local_adjustments.ai_masks = {{"old", "Sky", {}}};
    ASSERT_TRUE(catalog.adapter()->save_edit_settings(entry("a.png"), record));
    session->with_layer_mask_folder(dir / "catalog.db.masks");
    open("a.png");
    EXPECT_TRUE(ai_masks(*session).empty());
    dag::AiMask made;
    made.id = "new";
    made.mask_width = 1;
    made.mask_height = 1;
    made.mask = {1.0f};
    ASSERT_TRUE(session->change_layers([&](dag::DagEngine& e) { EditorSession::push_local_adjustment(e.layers, made); }));
    const auto kept = stored("a.png").settings->local_adjustments.ai_masks;
    ASSERT_EQ(kept.size(), 2u);
    // The layers the engine shows are written first and the stored masks it could not show follow
    // them, so the older record moves to the second place but keeps its content.
    EXPECT_EQ(kept[0].mask_id, "new");
    EXPECT_EQ(kept[1], record.local_adjustments.ai_masks[0]);

    auto old = edit::edit_settings_from_text(
        R"({"schema_version":2,"local_adjustments":{"ai_masks":[{"mask_id":"m","label":"l","adjustment_params":[0,0,0,0,0,0,0,0,0]}]}})");
    ASSERT_TRUE(old) << old.error();
    EXPECT_FALSE(old->local_adjustments.ai_masks.at(0).invert);
    EXPECT_EQ(old->local_adjustments.ai_masks.at(0).target, "");
    EXPECT_FALSE(old->local_adjustments.ai_masks.at(0).made_by_model);
}

// A layer change whose write fails leaves the layers as they were.
TEST_F(ImageEdits, ALayerChangeThatCannotBeStoredIsTakenBack) {
    session->with_layer_mask_folder(dir / "catalog.db.masks");
    open("a.png");
    dag::AiMask made;
    made.id = "m";
    made.mask_width = 2;
    made.mask_height = 1;
    // A 2 x 1 mask needs two values and has one, so storing fails without any hook on the port. By
    // then the layer is already pushed into the engine, and it has to be taken out again.
    made.mask = {1.0f};  // fewer values than pixels: nothing to keep
    auto changed = session->change_layers([&](dag::DagEngine& e) { EditorSession::push_local_adjustment(e.layers, made); });
    ASSERT_FALSE(changed);
    // Searching backwards from position 0 can match only at the start, so this checks the
    // beginning of the message and leaves the rest open.
    EXPECT_EQ(changed.error().rfind("Catalog error: ", 0), 0u) << changed.error();
    EXPECT_TRUE(ai_masks(*session).empty());
}

TEST(ImageEditRecords, TheEngineParametersAndTheRecordReadEachOther) {
    edit::EditSettings record;
    record.basic_tone.whites = 7;
    record.hsl.luminance[5] = -20;
    record.tone_curve.points_g = {{0, 0.1f}, {1, 0.9f}};
    record.color_grading.blending = 70;
    record.detail.sharpening_radius = 2.5f;  // no parameter of the engine's own
    // The engine holds the right edge and the record a width, so reading back means subtracting
    // what was added. Floats can lose the last bit that way, and the comparison below is exact, so
    // an unchanged crop has to return the very values stored.
    record.crop_rotation.crop = {0.1f, 0.3f, 0.7f, 0.3f};
    record.crop_rotation.aspect_ratio = 1.5f;
    record.lens_correction.distortion = 4;
    record.metadata.rating = 4;
    record.local_adjustments.ai_masks = {{"m1", "Sky", {}}};
    // The record is passed in beside the parameters because they do not cover it all: the
    // sharpening radius, the rating and the masks have to come from the record itself.
    EXPECT_EQ(settings_with_params(record, engine_for_settings(record).params), record);

    dag::NodeParams params = engine_for_settings(record).params;
    params.whites = 0;
    params.hsl_blue_luminance = 5;
    params.crop_right = 0.5f;
    const edit::EditSettings back = settings_with_params(record, params);
    EXPECT_EQ(back.basic_tone.whites, 0.0f);
    EXPECT_EQ(back.hsl.luminance[5], 5.0f);
    // Moving the right edge to 0.5 while the left stays at 0.1 leaves a width of 0.4, written as
    // the same float subtraction so that the result is equal to the bit.
    EXPECT_EQ(back.crop_rotation.crop.width, 0.5f - 0.1f);
    EXPECT_EQ(back.detail.sharpening_radius, 2.5f);
    EXPECT_EQ(back.metadata.rating, 4);
    EXPECT_EQ(engine_for_settings(edit::default_edit_settings()).params, dag::NodeParams{});
}

}  // namespace
}  // namespace corlith::session
