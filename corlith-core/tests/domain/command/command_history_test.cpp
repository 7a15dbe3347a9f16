#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "domain/command/command_history.hpp"

namespace corlith::command {
namespace {

using edit::Command;
using edit::ParameterDelta;
namespace cmd = edit::cmd;

Command tone(std::string param, double old_value, double new_value, std::string label = "Tone") {
    return cmd::AdjustTone{{ParameterDelta{std::move(param), json::Value(old_value), json::Value(new_value)}},
                           std::move(label)};
}

Command tone2(std::string a, std::string b) {
    return cmd::AdjustTone{{ParameterDelta{std::move(a), json::Value(0.0), json::Value(1.0)},
                            ParameterDelta{std::move(b), json::Value(0.0), json::Value(1.0)}},
                           "Two"};
}

Command white_balance() { return cmd::WhiteBalance{5000, 5500, 0, 10}; }

// An id drawn right now from the process-wide counter, through a history of its own.
CommandId draw_probe() {
    CommandHistory probe;
    return probe.push_command(white_balance());
}

const cmd::AdjustTone& tone_of(const CommandHistoryEntry& e) { return std::get<cmd::AdjustTone>(e.command); }

TEST(DescribeCommand, LabelOfEveryVariant) {
    edit::BrushStroke three, four;
    three.points.resize(3);
    four.points.resize(4);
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
    std::vector<bool> seen(std::variant_size_v<Command>, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(edit::command_variant_name(c.command));
        EXPECT_EQ(describe_command(c.command), c.label);
        seen[c.command.index()] = true;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0) << "a variant has no case";
}

TEST(HistoryError, DisplayTexts) {
    struct Case {
        HistoryError error;
        std::string text;
    };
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
    EXPECT_EQ(command_id_text(18446744073709551615u), "cmd_18446744073709551615");
}

TEST(CommandHistory, StartsUnedited) {
    CommandHistory h;
    EXPECT_EQ(h.cursor(), -1);
    EXPECT_FALSE(h.can_undo());
    EXPECT_FALSE(h.can_redo());
    EXPECT_EQ(h.current_history_index(), 0u);
    EXPECT_TRUE(h.entries().entries.empty());
    EXPECT_EQ(h.entries().cursor, -1);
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
        const CommandId first = h.push_command(c.first);
        const auto first_time = h.entries().entries.at(0).timestamp;
        // Let the clock move on, so a refreshed timestamp is told from the first.
        while (std::chrono::system_clock::now() <= first_time) std::this_thread::yield();
        const auto before = std::chrono::system_clock::now();
        const CommandId second = h.push_command(c.second);
        const auto after = std::chrono::system_clock::now();
        const CommandId next = draw_probe();
        const HistorySnapshot s = h.entries();
        EXPECT_EQ(next, first + 2) << "every push draws one id, a merging one too";
        if (c.merges) {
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
    ASSERT_TRUE(h.step_back());
    EXPECT_EQ(h.push_command(tone("exposure", 0.5, 0.7, "Exposure 0.7")), exposure);
    HistorySnapshot s = h.entries();
    ASSERT_EQ(s.entries.size(), 1u);
    EXPECT_EQ(tone_of(s.entries[0]).label, "Exposure 0.7");
    EXPECT_EQ(tone_of(s.entries[0]).deltas[0].old_value, json::Value(0.5));
    EXPECT_EQ(tone_of(s.entries[0]).deltas[0].new_value, json::Value(0.7));

    // At the unedited state nothing is left to merge with.
    ASSERT_TRUE(h.step_back());
    const CommandId fresh = h.push_command(tone("exposure", 0.7, 0.9));
    EXPECT_NE(fresh, exposure);
    s = h.entries();
    ASSERT_EQ(s.entries.size(), 1u);
    EXPECT_EQ(s.entries[0].id, fresh);
}

TEST(CommandHistory, CursorMoves) {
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
    for (int i = 0; i < 3; ++i) ids[i] = h.push_command(tone("p" + std::to_string(i), 0, 1));
    const HistorySnapshot all = h.entries();
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE("step " + std::to_string(n++));
        if (s.op == Op::Jump) {
            auto r = h.jump_to(s.index);
            if (s.fails)
                EXPECT_EQ(r, std::unexpected(HistoryError::invalid_index(s.index, 3)));
            else
                EXPECT_TRUE(r.has_value());
        } else {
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
        EXPECT_EQ(h.can_redo(), s.cursor < 2);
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
    for (int i = 0; i < 25; ++i) {
        ids.push_back(h.push_command(tone("p" + std::to_string(i), 0, 1)));
        const std::size_t expected = std::min<std::size_t>(i + 1, kMaxHistoryEntries);
        ASSERT_EQ(h.size(), expected);
        ASSERT_EQ(h.cursor(), static_cast<std::int64_t>(expected) - 1);
        if (i == 20) {
            // The 21st push removed the first entry; the cursor reads 19.
            EXPECT_EQ(h.entries().entries.front().id, ids[1]);
            EXPECT_EQ(h.current_history_index(), 19u);
        }
    }
    const HistorySnapshot s = h.entries();
    for (std::size_t i = 0; i < s.entries.size(); ++i) EXPECT_EQ(s.entries[i].id, ids[i + 5]);
    EXPECT_EQ(h.jump_to(20), std::unexpected(HistoryError::invalid_index(20, 20)));
    ASSERT_TRUE(h.jump_to(0).has_value());
    EXPECT_EQ(h.step_back()->id, ids[5]) << "the oldest kept entry is the earliest reachable";
    EXPECT_FALSE(h.can_undo());

    // The limit holds after a drop of the redo tail as well: from the middle, one push makes 11.
    ASSERT_TRUE(h.jump_to(9).has_value());
    h.push_command(white_balance());
    EXPECT_EQ(h.size(), 11u);
    EXPECT_EQ(h.cursor(), 10);
}

// A stored history put back: every command applied, new ids, nothing merged, the newest twenty.
TEST(CommandHistory, RestoreTakesTheCommandsAsTheyAre) {
    CommandHistory h;
    h.push_command(white_balance());
    const CommandId before = draw_probe();
    h.restore({tone("exposure", 0, 1), tone("exposure", 1, 2), white_balance()});
    const HistorySnapshot s = h.entries();
    ASSERT_EQ(s.entries.size(), 3u) << "two tone changes of one slider stay two";
    EXPECT_EQ(s.cursor, 2);
    EXPECT_TRUE(h.can_undo());
    EXPECT_FALSE(h.can_redo());
    EXPECT_EQ(tone_of(s.entries[1]).deltas[0].new_value, json::Value(2.0));
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(s.entries[i].id, before + 1 + i);

    std::vector<Command> many;
    for (int i = 0; i < 25; ++i) many.push_back(tone("p" + std::to_string(i), 0, 1));
    h.restore(many);
    ASSERT_EQ(h.size(), kMaxHistoryEntries);
    EXPECT_EQ(tone_of(h.entries().entries.front()).deltas[0].param_id, "p5");
    h.restore({});
    EXPECT_EQ(h.size(), 0u);
    EXPECT_EQ(h.cursor(), -1);
}

TEST(CommandHistory, IdsComeFromOneCounterAcrossHistories) {
    CommandHistory a, b;
    const CommandId first = a.push_command(tone("exposure", 0, 1));
    EXPECT_GE(first, 1u);
    EXPECT_EQ(b.push_command(tone("exposure", 0, 1)), first + 1) << "another history draws the next number";
    EXPECT_EQ(a.push_command(tone("exposure", 1, 2)), first) << "merged";
    EXPECT_EQ(a.push_command(white_balance()), first + 3) << "the merge used up first + 2";

    // Concurrent pushes (each history behind its own lock in the session) draw distinct ids.
    constexpr int kThreads = 8, kPushes = 200;
    std::vector<std::vector<CommandId>> drawn(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&drawn, t] {
                CommandHistory h;
                for (int i = 0; i < kPushes; ++i) drawn[t].push_back(h.push_command(white_balance()));
            });
    }
    std::vector<CommandId> all;
    for (const auto& d : drawn) {
        EXPECT_TRUE(std::is_sorted(d.begin(), d.end()));
        all.insert(all.end(), d.begin(), d.end());
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "an id was drawn twice";
    EXPECT_GT(all.front(), first + 3);
}

}  // namespace
}  // namespace corlith::command
