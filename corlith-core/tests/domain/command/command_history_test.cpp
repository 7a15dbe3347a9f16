/*
 * Checks the undo history of edit commands, the labels of its entries, and the text form in which
 * a history is stored and restored. The history is a list with a cursor on the last applied entry,
 * -1 standing for the unedited image. A push cuts off whatever lies after the cursor, then either
 * merges into the entry at the cursor or appends a new one, and the oldest entry goes once the
 * limit is passed. Ids come from one counter shared by the whole process, so the tests compare ids
 * with each other and not with fixed numbers, and exact offsets hold only while no other thread
 * pushes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "domain/command/command_history.hpp"
#include "domain/command/stored_history.hpp"
#include "domain/json/reader.hpp"

namespace corlith::command {
namespace {

using edit::Command;
using edit::ParameterDelta;
namespace cmd = edit::cmd;

// Builds a tone command with a single delta, the shape that can merge. Tests that need separate
// entries therefore give each push its own parameter name.
Command tone(std::string param, double old_value, double new_value, std::string label = "Tone") {
    return cmd::AdjustTone{{ParameterDelta{std::move(param), json::Value(old_value), json::Value(new_value)}},
                           std::move(label)};
}

// Builds a tone command with two deltas, which keeps it from merging even when a parameter
// matches.
Command tone2(std::string a, std::string b) {
    return cmd::AdjustTone{{ParameterDelta{std::move(a), json::Value(0.0), json::Value(1.0)},
                            ParameterDelta{std::move(b), json::Value(0.0), json::Value(1.0)}},
                           "Two"};
}

// A command that does not merge, even with an equal one before it, so each push of it adds an
// entry.
Command white_balance() { return cmd::WhiteBalance{5000, 5500, 0, 10}; }

// An id drawn right now from the process-wide counter, through a history of its own.
CommandId draw_probe() {
    // A fresh history has nothing to merge with, and the push takes one id from the counter. The
    // probe uses that id up, so a push made right after it gets the probe's number plus one.
    CommandHistory probe;
    return probe.push_command(white_balance());
}

// Throws std::bad_variant_access if the entry holds another kind of command, which fails the
// calling test.
const cmd::AdjustTone& tone_of(const CommandHistoryEntry& e) { return std::get<cmd::AdjustTone>(e.command); }

// Commands as a history stored without times or labels gives them back.
std::vector<StoredHistoryEntry> stored(std::vector<Command> commands) {
    std::vector<StoredHistoryEntry> out;
    // The list was taken by value, so its commands can be moved out without touching the caller's
    // copy.
    for (Command& c : commands) out.push_back({std::move(c), std::nullopt, std::nullopt});
    return out;
}

TEST(DescribeCommand, LabelOfEveryVariant) {
    // The brush label counts points over all strokes: 3 and 4 give "7 points", not "2 strokes".
    edit::BrushStroke three, four;
    three.points.resize(3);
    four.points.resize(4);
    // Quotes and non-ASCII letters in a mask's name must reach the label unescaped.
    edit::AiMaskRef sky{"mask-7", "Sky \"upper\" – Himmel", {}};
    struct Case {
        Command command;
        std::string label;
    };
    const Case cases[] = {
        {cmd::AdjustTone{{}, "Exposure +0.50 – Belichtung"}, "Exposure +0.50 – Belichtung"},
        {cmd::AdjustTone{{}, ""}, ""},
        {cmd::CropRotate{}, "Crop / Rotate"},
        {cmd::BrushStroke{{three, four}}, "Brush Stroke (7 points)"},
        {cmd::BrushStroke{{}}, "Brush Stroke (0 points)"},
        {cmd::LinearGradient{}, "Linear Gradient"},
        {cmd::RadialGradient{}, "Radial Gradient"},
        {cmd::AiMask{sky, edit::AiMaskApply{}}, "AI Mask: Sky \"upper\" – Himmel"},
        {cmd::AiMask{}, "AI Mask: "},
        {cmd::WhiteBalance{}, "White Balance"},
        {cmd::LensCorrection{"{}"}, "Lens Correction"},
        {cmd::SyncSettings{}, "Sync Settings"},
        {cmd::MetadataUpdate{}, "Metadata Update"},
    };
    // One flag for each alternative of the Command variant. Adding an alternative lengthens the
    // list, so the count at the end fails until a case for it is added above.
    std::vector<bool> seen(std::variant_size_v<Command>, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(edit::command_variant_name(c.command));
        EXPECT_EQ(describe_command(c.command), c.label);
        seen[c.command.index()] = true;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0) << "a variant has no case";
}

// A crop-and-rotate command named against the crop, rotation and flips before it, as the interface
// sends its quick turn (the current angle plus 90, kept within -180 up to 180) and flip: always
// with the full frame as the old side, so only the state before tells what changed.
TEST(DescribeCommand, QuarterTurnsAndFlipsAreNamedForWhatTheyChange) {
    const std::string rotate = "Rotate 90\u00b0", rotate_back = "Rotate -90\u00b0";
    const edit::CropRect frame{0, 0, 1, 1}, cut{0.1f, 0.2f, 0.6f, 0.5f};
    // Builds the state before the command, which supplies the old side of the comparison.
    const auto before = [](edit::CropRect crop, float degrees, bool h = false, bool v = false) {
        edit::CropRotation g;
        g.crop = crop;
        g.rotation_degrees = degrees;
        g.flip_horizontal = h;
        g.flip_vertical = v;
        return g;
    };
    // Builds the command with a fixed old side of full frame, angle 0 and no flips. A label worked
    // out from the command alone would be wrong whenever the real state differs: from 90 to 0 is a
    // turn back, though the command's own old angle is also 0.
    const auto crop_rotate = [&](edit::CropRect crop, float degrees, bool h = false, bool v = false) -> Command {
        return cmd::CropRotate{frame, crop, {0, false, false}, {degrees, h, v}};
    };
    // Edges at 0.1 and 0.7 come back from the interface as 0.1 and a width of 0.6, whose sum is a
    // float step above 0.7.
    const edit::CropRect round_trip{0.1f, 0.2f, 0.6f, 0.5f};
    // In float, 0.7f - 0.1f comes out one step below 0.6f. An exact comparison with the crop above
    // would see a changed crop and give "Crop / Rotate", so crops this close must count as equal.
    const edit::CropRotation edges = before({0.1f, 0.2f, 0.7f - 0.1f, 0.5f}, 0);
    // Angles are compared around the circle: 90 plus a quarter turn is 180, which arrives as -180
    // and is still "Rotate 90°", while -90 to 180 is a turn back. A half turn such as 0 to -180
    // fits neither direction. A named label needs exactly one change, so a turn with a flip, two
    // flips, or either with a new crop falls back to the general label, as does no change at all.
    struct Case {
        const char* what;
        edit::CropRotation before;
        Command command;
        std::string label;
    } cases[] = {
        {"a quarter turn", before(frame, 0), crop_rotate(frame, 90), rotate},
        {"a quarter turn onto -180", before(frame, 90), crop_rotate(frame, -180), rotate},
        {"a quarter turn from -180", before(frame, -180), crop_rotate(frame, -90), rotate},
        {"a quarter turn of a free angle", before(cut, 12.5f), crop_rotate(cut, 102.5f), rotate},
        {"a quarter turn of a flipped crop", before(cut, 0, true, true), crop_rotate(cut, 90, true, true), rotate},
        {"a quarter turn back", before(frame, 90), crop_rotate(frame, 0), rotate_back},
        {"a quarter turn back onto 180", before(frame, -90), crop_rotate(frame, 180), rotate_back},
        {"a quarter turn after a round trip", edges, crop_rotate(round_trip, 90), rotate},
        {"a flip", before(cut, 90), crop_rotate(cut, 90, true), "Flip Horizontal"},
        {"a flip taken off", before(frame, 0, true), crop_rotate(frame, 0), "Flip Horizontal"},
        {"a vertical flip", before(cut, -90, true), crop_rotate(cut, -90, true, true), "Flip Vertical"},
        {"both flips", before(frame, 0), crop_rotate(frame, 0, true, true), "Crop / Rotate"},
        {"a turn and a flip", before(frame, 0), crop_rotate(frame, 90, true), "Crop / Rotate"},
        {"a half turn", before(frame, 0), crop_rotate(frame, -180), "Crop / Rotate"},
        {"a free angle", before(frame, 0), crop_rotate(frame, 5), "Crop / Rotate"},
        {"a quarter turn and a crop", before(frame, 0), crop_rotate(cut, 90), "Crop / Rotate"},
        {"a crop", before(frame, 90), crop_rotate(cut, 90), "Crop / Rotate"},
        {"a flip and a crop", before(frame, 0), crop_rotate(cut, 0, true), "Crop / Rotate"},
        {"no change", before(cut, 90), crop_rotate(cut, 90), "Crop / Rotate"},
        {"a tone adjustment", before(frame, 0), tone("exposure", 0, 1, "Exposure"), "Exposure"},
        {"a white balance", before(frame, 0), white_balance(), "White Balance"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The overload with a prior state gives commands other than crop and rotate their usual
        // label.
        EXPECT_EQ(describe_command(c.command, c.before), c.label);
    }
}

TEST(HistoryError, DisplayTexts) {
    struct Case {
        HistoryError error;
        std::string text;
    };
    // Texts passed in are inserted as they are, so a name with quotes in it ends up with quotes
    // inside quotes. The "max" of an index error is the number of entries, not the highest valid
    // index: with three entries, asking for 3 reads "requested 3, max 3".
    const Case cases[] = {
        {HistoryError::invalid_index(5, 3), "Invalid history index: requested 5, max 3"},
        {HistoryError::invalid_index(18446744073709551615u, 0),
         "Invalid history index: requested 18446744073709551615, max 0"},
        {HistoryError::no_image_loaded(), "No image loaded"},
        {HistoryError::command_failed("Export port not configured"),
         "Command execution failed: Export port not configured"},
        {HistoryError::undo_failed("Catalog error: gone"), "Undo failed: Catalog error: gone"},
        {HistoryError::unknown_parameter("Exposure 'x'"), "Unknown parameter 'Exposure 'x''"},
        {HistoryError::invalid_value("exposure", "expected a number, got \"a\""),
         "Invalid value for parameter 'exposure': expected a number, got \"a\""},
        {HistoryError::unsupported("Lens Correction"), "Command 'Lens Correction' is not supported yet"},
        {HistoryError::unsupported("Brush Stroke (12 points)"),
         "Command 'Brush Stroke (12 points)' is not supported yet"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

TEST(CommandId, TextForm) {
    EXPECT_EQ(command_id_text(1), "cmd_1");
    EXPECT_EQ(command_id_text(42), "cmd_42");
    // The largest u64 must print unsigned; through a signed type it would read -1.
    EXPECT_EQ(command_id_text(18446744073709551615u), "cmd_18446744073709551615");
}

TEST(CommandHistory, StartsUnedited) {
    CommandHistory h;
    EXPECT_EQ(h.cursor(), -1);
    EXPECT_FALSE(h.can_undo());
    EXPECT_FALSE(h.can_redo());
    // The index is 0 both here and with the cursor on the first entry. To tell the two apart, use
    // the cursor or can_undo.
    EXPECT_EQ(h.current_history_index(), 0u);
    EXPECT_TRUE(h.entries().entries.empty());
    EXPECT_EQ(h.entries().cursor, -1);
    // Index 0 names the first entry and not the unedited state, so an empty history has no valid
    // jump target.
    EXPECT_EQ(h.jump_to(0), std::unexpected(HistoryError::invalid_index(0, 0)));
    EXPECT_FALSE(h.step_back());
    EXPECT_FALSE(h.step_forward());
}

// Two pushes in a row: whether the second merges into the first.
TEST(CommandHistory, CoalescingRules) {
    struct Case {
        const char* name;
        Command first;
        Command second;
        bool merges;
    };
    // A merge needs a tone adjustment with exactly one delta on both sides and the same parameter
    // name, compared letter by letter. Different names are kept apart even where they concern the
    // same curve, and two commands without deltas do not count as matching. The values play no
    // part: a repeat of the same change merges too.
    const Case cases[] = {
        {"same parameter", tone("exposure", 0, 0.5), tone("exposure", 0.5, 0.8, "Exposure 0.8"), true},
        {"same parameter, same values", tone("contrast", 0, 10), tone("contrast", 0, 10), true},
        {"other parameter", tone("exposure", 0, 0.5), tone("contrast", 0, 10), false},
        {"names differ in case", tone("exposure", 0, 0.5), tone("Exposure", 0, 0.8), false},
        {"two names of one curve", tone("tone_curve_points", 0, 1), tone("tone_curve_rgb", 0, 1), false},
        {"first has two deltas", tone2("exposure", "contrast"), tone("exposure", 0, 1), false},
        {"second has two deltas", tone("exposure", 0, 1), tone2("exposure", "contrast"), false},
        {"both without deltas", cmd::AdjustTone{{}, "a"}, cmd::AdjustTone{{}, "b"}, false},
        {"first is not a tone adjustment", white_balance(), tone("exposure", 0, 1), false},
        {"second is not a tone adjustment", tone("temperature", 0, 1), white_balance(), false},
        {"two white balances", white_balance(), white_balance(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandHistory h;
        // Each case has a history of its own, so nothing from an earlier case can be merged with.
        const CommandId first = h.push_command(c.first);
        const auto first_time = h.entries().entries.at(0).timestamp;
        // Let the clock move on, so a refreshed timestamp is told from the first.
        while (std::chrono::system_clock::now() <= first_time) std::this_thread::yield();
        // These two readings enclose the second push, so its timestamp can be checked as a range
        // without controlling the clock.
        const auto before = std::chrono::system_clock::now();
        const CommandId second = h.push_command(c.second);
        const auto after = std::chrono::system_clock::now();
        // Has to follow the second push directly, before anything else draws an id. With the first
        // push at n, the second draws n + 1 even if it merges and leaves that number unused, so
        // the probe gets n + 2.
        const CommandId next = draw_probe();
        const HistorySnapshot s = h.entries();
        EXPECT_EQ(next, first + 2) << "every push draws one id, a merging one too";
        if (c.merges) {
            // A merge returns the id of the entry it went into, so a caller still holding the
            // first id keeps a valid one.
            EXPECT_EQ(second, first);
            ASSERT_EQ(s.entries.size(), 1u);
            EXPECT_EQ(s.cursor, 0);
            EXPECT_EQ(s.entries[0].id, first);
            EXPECT_EQ(s.entries[0].command, c.second) << "the entry takes the new delta and label";
            EXPECT_GE(s.entries[0].timestamp, before);
            EXPECT_LE(s.entries[0].timestamp, after);
        } else {
            EXPECT_EQ(second, first + 1);
            ASSERT_EQ(s.entries.size(), 2u);
            EXPECT_EQ(s.cursor, 1);
            EXPECT_EQ(s.entries[0].command, c.first);
            // A push that does not merge leaves the time of the earlier entry alone.
            EXPECT_EQ(s.entries[0].timestamp, first_time);
            EXPECT_EQ(s.entries[1].command, c.second);
            EXPECT_EQ(s.entries[1].id, second);
            EXPECT_GE(s.entries[1].timestamp, before);
            EXPECT_LE(s.entries[1].timestamp, after);
        }
    }
}

// Merging looks at the entry at the cursor, after the redo tail is gone.
TEST(CommandHistory, CoalescingAfterUndo) {
    CommandHistory h;
    const CommandId exposure = h.push_command(tone("exposure", 0, 0.5));
    h.push_command(tone("contrast", 0, 10));
    // Undoes the contrast change, which puts the cursor back on the exposure entry with contrast
    // still there to redo.
    ASSERT_TRUE(h.step_back());
    // The push first drops contrast and then compares with the exposure entry. Comparing with the
    // last entry before the drop would find contrast and wrongly start a new entry.
    EXPECT_EQ(h.push_command(tone("exposure", 0.5, 0.7, "Exposure 0.7")), exposure);
    HistorySnapshot s = h.entries();
    ASSERT_EQ(s.entries.size(), 1u);
    EXPECT_EQ(tone_of(s.entries[0]).label, "Exposure 0.7");
    // The merged entry takes the old value from the second push as well: 0 to 0.5 followed by 0.5
    // to 0.7 is kept as 0.5 to 0.7, not 0 to 0.7.
    EXPECT_EQ(tone_of(s.entries[0]).deltas[0].old_value, json::Value(0.5));
    EXPECT_EQ(tone_of(s.entries[0]).deltas[0].new_value, json::Value(0.7));

    // At the unedited state nothing is left to merge with.
    ASSERT_TRUE(h.step_back());
    // With the cursor at -1 the exposure entry is itself part of the redo tail. It is dropped, and
    // the same parameter starts a new entry with a new id.
    const CommandId fresh = h.push_command(tone("exposure", 0.7, 0.9));
    EXPECT_NE(fresh, exposure);
    s = h.entries();
    ASSERT_EQ(s.entries.size(), 1u);
    EXPECT_EQ(s.entries[0].id, fresh);
}

TEST(CommandHistory, CursorMoves) {
    // Each step acts on the state left by the one before, so the table must be read in order, and
    // an inserted step changes what the later ones should expect.
    enum class Op { StepBack, StepForward, Jump };
    struct Step {
        Op op;
        std::uint64_t index;         // Jump
        int returned;                // StepBack/StepForward: entry number returned (-1: none)
        std::int64_t cursor;         // afterwards
        bool fails;                  // Jump
    };
    // Three entries, cursor on the newest.
    const Step steps[] = {
        {Op::StepForward, 0, -1, 2, false},
        {Op::StepBack, 0, 2, 1, false},
        {Op::StepBack, 0, 1, 0, false},
        {Op::StepBack, 0, 0, -1, false},
        {Op::StepBack, 0, -1, -1, false},
        {Op::StepForward, 0, 0, 0, false},
        {Op::Jump, 2, -1, 2, false},
        {Op::Jump, 3, -1, 2, true},
        {Op::Jump, 5, -1, 2, true},
        {Op::Jump, 0, -1, 0, false},
        {Op::StepForward, 0, 1, 1, false},
        {Op::StepForward, 0, 2, 2, false},
        {Op::StepForward, 0, -1, 2, false},
    };
    CommandHistory h;
    CommandId ids[3];
    // Distinct parameter names keep the three pushes from merging into one entry.
    for (int i = 0; i < 3; ++i) ids[i] = h.push_command(tone("p" + std::to_string(i), 0, 1));
    const HistorySnapshot all = h.entries();
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE("step " + std::to_string(n++));
        if (s.op == Op::Jump) {
            auto r = h.jump_to(s.index);
            // A refused jump leaves the cursor where it was: valid indices here are 0 to 2, and
            // asking for 3 or 5 keeps it at 2.
            if (s.fails)
                EXPECT_EQ(r, std::unexpected(HistoryError::invalid_index(s.index, 3)));
            else
                EXPECT_TRUE(r.has_value());
        } else {
            // A step back returns the entry it undoes, the one the cursor leaves; a step forward
            // returns the entry it redoes, the one the cursor arrives at. From cursor 2, a step
            // back returns entry 2 and ends at 1.
            auto e = s.op == Op::StepBack ? h.step_back() : h.step_forward();
            if (s.returned < 0) {
                EXPECT_FALSE(e.has_value());
            } else {
                ASSERT_TRUE(e.has_value());
                EXPECT_EQ(e->id, ids[s.returned]);
                EXPECT_EQ(*e, all.entries[static_cast<std::size_t>(s.returned)]);
            }
        }
        EXPECT_EQ(h.cursor(), s.cursor);
        EXPECT_EQ(h.can_undo(), s.cursor >= 0);
        // The 2 is the index of the last of the three entries; nothing is left to redo there.
        EXPECT_EQ(h.can_redo(), s.cursor < 2);
        // The unedited cursor, -1, is reported as 0, which keeps the unsigned result from
        // wrapping.
        EXPECT_EQ(h.current_history_index(), static_cast<std::uint64_t>(std::max<std::int64_t>(s.cursor, 0)));
        // Moving the cursor changes no entry.
        const HistorySnapshot now = h.entries();
        EXPECT_EQ(now.entries, all.entries);
        EXPECT_EQ(now.cursor, s.cursor);
    }
    EXPECT_EQ(HistoryError::invalid_index(5, 3).display(), "Invalid history index: requested 5, max 3");
}

TEST(CommandHistory, PushAfterUndoDropsTheRedoTail) {
    CommandHistory h;
    const CommandId a = h.push_command(tone("a", 0, 1));
    h.push_command(tone("b", 0, 1));
    h.push_command(tone("c", 0, 1));
    h.step_back();
    h.step_back();
    // The cursor is on a, so b and c are dropped and d takes index 1.
    const CommandId d = h.push_command(tone("d", 0, 1));
    HistorySnapshot s = h.entries();
    ASSERT_EQ(s.entries.size(), 2u);
    EXPECT_EQ(s.entries[0].id, a);
    EXPECT_EQ(s.entries[1].id, d);
    EXPECT_EQ(s.cursor, 1);
    EXPECT_FALSE(h.can_redo());

    // From the unedited state a push drops every entry.
    h.step_back();
    h.step_back();
    const CommandId e = h.push_command(tone("e", 0, 1));
    s = h.entries();
    ASSERT_EQ(s.entries.size(), 1u);
    EXPECT_EQ(s.entries[0].id, e);
    EXPECT_EQ(s.cursor, 0);

    // A jump back followed by a push drops what lay after the jump target.
    h.push_command(tone("f", 0, 1));
    h.push_command(tone("g", 0, 1));
    // Here the entries are e, f and g. The jump keeps e as applied, and the next push removes f
    // and g just as it would after two steps back.
    ASSERT_TRUE(h.jump_to(0).has_value());
    h.push_command(white_balance());
    s = h.entries();
    ASSERT_EQ(s.entries.size(), 2u);
    EXPECT_EQ(s.entries[0].id, e);
    EXPECT_EQ(s.entries[1].command, white_balance());
}

TEST(CommandHistory, KeepsTheNewestTwenty) {
    CommandHistory h;
    std::vector<CommandId> ids;
    // Five pushes past the limit, each with a new parameter so that none merge.
    for (int i = 0; i < 25; ++i) {
        ids.push_back(h.push_command(tone("p" + std::to_string(i), 0, 1)));
        // The size grows with each push up to the limit and then stays there: 1 after the first
        // push, 20 after the 20th and after the 25th.
        const std::size_t expected = std::min<std::size_t>(i + 1, kMaxHistoryEntries);
        ASSERT_EQ(h.size(), expected);
        ASSERT_EQ(h.cursor(), static_cast<std::int64_t>(expected) - 1);
        // The cursor has to move down with the entries when the oldest goes. Left at 20, it would
        // point past the end of a list of 20.
        if (i == 20) {
            // The 21st push removed the first entry; the cursor reads 19.
            EXPECT_EQ(h.entries().entries.front().id, ids[1]);
            EXPECT_EQ(h.current_history_index(), 19u);
        }
    }
    const HistorySnapshot s = h.entries();
    // Of ids 0 to 24 the first five have gone, so position 0 holds ids[5] and position 19 holds
    // ids[24].
    for (std::size_t i = 0; i < s.entries.size(); ++i) EXPECT_EQ(s.entries[i].id, ids[i + 5]);
    EXPECT_EQ(h.jump_to(20), std::unexpected(HistoryError::invalid_index(20, 20)));
    ASSERT_TRUE(h.jump_to(0).has_value());
    // Undoing past the oldest kept entry leaves the cursor at -1, although the changes of the
    // dropped entries can no longer be undone.
    EXPECT_EQ(h.step_back()->id, ids[5]) << "the oldest kept entry is the earliest reachable";
    EXPECT_FALSE(h.can_undo());

    // The limit holds after a drop of the redo tail as well: from the middle, one push makes 11.
    ASSERT_TRUE(h.jump_to(9).has_value());
    // Entries 0 to 9 are kept, ten in all, and the push adds the eleventh at index 10. The ten
    // after the cursor are cut first, so the limit does not come into play.
    h.push_command(white_balance());
    EXPECT_EQ(h.size(), 11u);
    EXPECT_EQ(h.cursor(), 10);
}

// A stored history put back: every command applied, new ids, nothing merged, the newest twenty.
TEST(CommandHistory, RestoreTakesTheCommandsAsTheyAre) {
    CommandHistory h;
    // Gives the history something to lose: restore replaces its content and does not append to it.
    h.push_command(white_balance());
    const CommandId before = draw_probe();
    h.restore(stored({tone("exposure", 0, 1), tone("exposure", 1, 2), white_balance()}));
    const HistorySnapshot s = h.entries();
    ASSERT_EQ(s.entries.size(), 3u) << "two tone changes of one slider stay two";
    EXPECT_EQ(s.cursor, 2);
    EXPECT_TRUE(h.can_undo());
    EXPECT_FALSE(h.can_redo());
    EXPECT_EQ(tone_of(s.entries[1]).deltas[0].new_value, json::Value(2.0));
    // The probe took the number just before the restore, so the three restored entries get the
    // next three ids, in list order.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(s.entries[i].id, before + 1 + i);

    std::vector<Command> many;
    for (int i = 0; i < 25; ++i) many.push_back(tone("p" + std::to_string(i), 0, 1));
    h.restore(stored(many));
    ASSERT_EQ(h.size(), kMaxHistoryEntries);
    // Of p0 to p24 the oldest five are left out, so the first one kept is p5.
    EXPECT_EQ(tone_of(h.entries().entries.front()).deltas[0].param_id, "p5");
    h.restore(stored({}));
    EXPECT_EQ(h.size(), 0u);
    EXPECT_EQ(h.cursor(), -1);
}

// Entries take their times from the history's clock: a push its own, a merge the newer one, a
// restored entry its stored time, else the time of restoring.
TEST(CommandHistory, EntriesKeepTheTimesOfTheirClock) {
    using namespace std::chrono;
    HistoryTimestamp clock_time = sys_days{year{2024} / 3 / 1} + hours{9} + nanoseconds{5};
    // The lambda captures by reference, so changing clock_time later moves the history's clock
    // without a new history.
    CommandHistory h([&] { return clock_time; });
    h.push_command(tone("exposure", 0, 1));
    clock_time += minutes{3};
    h.push_command(tone("exposure", 1, 2));  // merges
    clock_time += minutes{4};
    h.push_command(white_balance(), "Custom");
    const HistorySnapshot s = h.entries();
    ASSERT_EQ(s.entries.size(), 2u);
    // The merge came at 09:03, and the entry shows that time instead of the 09:00 of its first
    // push. The odd 5 nanoseconds show that the time is kept in full precision.
    EXPECT_EQ(s.entries[0].timestamp, sys_days{year{2024} / 3 / 1} + hours{9} + minutes{3} + nanoseconds{5});
    EXPECT_EQ(s.entries[1].timestamp, clock_time);
    EXPECT_EQ(s.entries[0].label, "Tone");
    // A label passed with the push takes the place of the one derived from the command.
    EXPECT_EQ(s.entries[1].label, "Custom");

    const HistoryTimestamp stored_time = sys_days{year{2023} / 12 / 24};
    clock_time += hours{1};
    h.restore({{white_balance(), stored_time, "Kept"}, {white_balance(), std::nullopt, std::nullopt}});
    EXPECT_EQ(h.entries().entries[0].timestamp, stored_time);
    EXPECT_EQ(h.entries().entries[0].label, "Kept");
    EXPECT_EQ(h.entries().entries[1].timestamp, clock_time) << "a stored history without times";
    // A restored entry without a stored label gets the one derived from its command.
    EXPECT_EQ(h.entries().entries[1].label, "White Balance");

    // A snapshot put back holds its ids, times and labels as they were.
    h.push_command(tone("contrast", 0, 1));
    // Unlike restore, which draws new ids, reset_to takes over the snapshot whole. The push before
    // it makes sure there is a difference to undo.
    h.reset_to(s);
    EXPECT_EQ(h.entries(), s);
}

// The stored form keeps each entry's time and the label a command does not carry itself, and stays
// a list of commands: the plain command reader takes it, and a plain list (an older row) reads with
// no times or labels.
TEST(StoredHistory, KeepsTimesAndLabelsInAListOfCommands) {
    using namespace std::chrono;
    const HistoryTimestamp t1 = sys_days{year{2024} / 5 / 1} + hours{10} + nanoseconds{123456789};
    // A time before 1970 is a negative count, which the stored form has to carry with its sign.
    const HistoryTimestamp t2 = sys_days{year{1969} / 12 / 31};  // before the epoch
    edit::cmd::SyncSettings sync;
    sync.source_image_id = 4;
    sync.target_image_ids = {5};
    sync.selection.basic_tone = true;
    edit::EditSettings after;
    // 0.1f has no exact binary value, so the settings compare equal afterwards only if the text
    // holds enough digits.
    after.basic_tone.exposure = 0.1f;
    sync.targets = {{5, edit::SyncPolicy::Merge, std::nullopt, after}};
    // The full frame on both sides makes this a pure quarter turn. Its specific label depends on
    // the state before it, which the command does not hold.
    const Command turn = cmd::CropRotate{{0, 0, 1, 1}, {0, 0, 1, 1}, {0, false, false}, {90, false, false}};
    const std::vector<CommandHistoryEntry> entries{
        {tone("exposure", 0, 0.1, "Exposure"), 7, t1, "Exposure"},
        {turn, 8, t2, "Rotate 90\u00b0"},
        {sync, 9, t1 + seconds{1}, "Sync Settings"},
    };
    const std::string text = stored_history_text(entries);
    auto back = read_stored_history(text);
    ASSERT_TRUE(back) << back.error();
    // The label is stored just for the turn, whose own description would read "Crop / Rotate". The
    // tone command carries its label, and "Sync Settings" can be derived again, so both come back
    // without one. Ids are not stored either; restoring gives out new ones.
    const std::vector<StoredHistoryEntry> want{
        {entries[0].command, t1, std::nullopt},
        {turn, t2, "Rotate 90\u00b0"},
        {sync, t1 + seconds{1}, std::nullopt},
    };
    EXPECT_EQ(*back, want) << text;

    auto commands = edit::command_list_from_text(text);
    ASSERT_TRUE(commands) << commands.error();
    EXPECT_EQ(*commands, (std::vector<Command>{entries[0].command, turn, sync})) << "readable as plain commands";

    // Writing the plain commands leaves out times and labels, which gives the shape of an older
    // row.
    auto older = read_stored_history(*edit::command_list_to_text(*commands));
    ASSERT_TRUE(older) << older.error();
    ASSERT_EQ(older->size(), 3u);
    for (const StoredHistoryEntry& e : *older) {
        EXPECT_FALSE(e.timestamp);
        EXPECT_FALSE(e.label);
    }
    EXPECT_EQ(stored_history_text({}), "[]");
    EXPECT_EQ(read_stored_history("{}").error(), "invalid type: map, expected a sequence at line 1 column 1");
    // Members of the wrong kind are passed over like the times of an older row.
    auto odd = read_stored_history(R"([{"WhiteBalance":[1,2,3,4]},{"WhiteBalance":{"old_temperature":1,)"
                                   R"("new_temperature":2,"old_tint":3,"new_tint":4,"recorded_at_ns":"x","history_label":5}}])");
    ASSERT_TRUE(odd) << odd.error();
    // The unusable time and label are treated as absent, while the command beside them is still
    // read in full.
    EXPECT_EQ((*odd)[1], (StoredHistoryEntry{cmd::WhiteBalance{1, 2, 3, 4}, std::nullopt, std::nullopt}));
}

// A stored history nested far deeper than the reader's budget: a read value fails cleanly, a member
// the command reader skips keeps its command (without the entry's time, which the tree would hold).
TEST(StoredHistory, DeepDocumentsFailOrAreSkippedCleanly) {
    // A million arrays inside each other, correctly closed, so depth is the only thing a reader
    // can object to.
    const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
    const std::string kept = R"([{"AdjustTone":{"deltas":[{"param_id":"x","old_value":0,"new_value":)";
    auto failed = read_stored_history(kept + deep + R"(}],"label":""}}])");
    ASSERT_FALSE(failed);
    // Five containers are already open where the nested value starts: the list, the entry, the
    // AdjustTone object, the deltas array and the delta. The budget therefore runs out at nested
    // bracket kDepthBudget - 5, and adding the length of the text before it gives the column.
    EXPECT_EQ(failed.error(), "recursion limit exceeded at line 1 column " +
                                  std::to_string(kept.size() + json::Reader::kDepthBudget - 5));
    auto skipped = read_stored_history(R"([{"WhiteBalance":{"old_temperature":1,"new_temperature":2,"old_tint":3,)"
                                       R"("new_tint":4,"recorded_at_ns":5,"skip":)" + deep + "}}]");
    ASSERT_TRUE(skipped) << skipped.error();
    EXPECT_EQ(*skipped, (std::vector<StoredHistoryEntry>{{cmd::WhiteBalance{1, 2, 3, 4}, std::nullopt, std::nullopt}}));
}

TEST(CommandHistory, IdsComeFromOneCounterAcrossHistories) {
    CommandHistory a, b;
    const CommandId first = a.push_command(tone("exposure", 0, 1));
    EXPECT_GE(first, 1u);
    EXPECT_EQ(b.push_command(tone("exposure", 0, 1)), first + 1) << "another history draws the next number";
    EXPECT_EQ(a.push_command(tone("exposure", 1, 2)), first) << "merged";
    // The numbers run first for a, first + 1 for b, first + 2 for the push that merged, and first
    // + 3 here.
    EXPECT_EQ(a.push_command(white_balance()), first + 3) << "the merge used up first + 2";

    // Concurrent pushes (each history behind its own lock in the session) draw distinct ids.
    constexpr int kThreads = 8, kPushes = 200;
    // Sized before the threads start, so the outer vector does not move while they run. Each
    // thread appends to its own element, and no lock is needed.
    std::vector<std::vector<CommandId>> drawn(kThreads);
    {
        // The threads are joined when this vector is destroyed at the end of the inner block.
        // Without the block, the checks below would read the lists while they are still being
        // filled.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&drawn, t] {
                CommandHistory h;
                // White balances do not merge, so all 200 returned ids should differ; a repeated
                // tone change would return the same id again. The ids are collected as they are
                // returned, because the history keeps just the newest twenty.
                for (int i = 0; i < kPushes; ++i) drawn[t].push_back(h.push_command(white_balance()));
            });
    }
    std::vector<CommandId> all;
    for (const auto& d : drawn) {
        // Within one thread the ids rise from push to push, even with other threads drawing
        // numbers in between.
        EXPECT_TRUE(std::is_sorted(d.begin(), d.end()));
        all.insert(all.end(), d.begin(), d.end());
    }
    std::sort(all.begin(), all.end());
    // Sorting brings equal ids side by side, so checking neighbours is enough to find a repeat
    // across threads.
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "an id was drawn twice";
    // The counter carries on after the pushes above and does not start again for new threads or
    // histories.
    EXPECT_GT(all.front(), first + 3);
}

}  // namespace
}  // namespace corlith::command
