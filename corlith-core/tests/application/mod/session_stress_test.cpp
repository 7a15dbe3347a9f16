// Several threads edit, preview, move through the history and release images on one session for
// a bounded time. Nothing may hang (a watchdog aborts), no operation may fail but in the ways the
// race allows, and afterwards a rebuild from the history gives exactly the engine's parameters.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include <tbb/global_control.h>

#include "session_test_support.hpp"
#include "watchdog.hpp"

namespace corlith::session {
namespace {

using namespace testing;
using std::chrono::milliseconds;

// GCC says that ThreadSanitizer is on with a macro, clang through __has_feature.
#if defined(__SANITIZE_THREAD__)
#define SESSION_TEST_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SESSION_TEST_THREAD_SANITIZER 1
#endif
#endif

#if defined(SESSION_TEST_THREAD_SANITIZER)
// ThreadSanitizer does not see the ordering that TBB's scheduler (not instrumented) gives between a
// task's writes and the thread that waits for it, and would report every render. The threads this
// run checks are the session's callers, so the data-parallel pool runs each render on the thread
// that asks for it. The control is never released: releasing it at exit would start the pool's
// workers while the process shuts down.
[[maybe_unused]] const tbb::global_control* const serial_pool =
    new tbb::global_control(tbb::global_control::max_allowed_parallelism, 1);
#endif

// Every command and preview sets the same three parameters, so the history's replay is fully
// given by the entry at the cursor whatever the 20-entry limit dropped.
std::vector<edit::ParameterDelta> values(std::mt19937& rng) {
    std::uniform_real_distribution<double> v(-2.0, 2.0);
    return {delta("exposure", v(rng)), delta("contrast", v(rng) * 50), delta("shadows", v(rng) * 50)};
}

image::LoadedImage grey(ImageId id) {
    image::LoadedImage img;
    img.id = id;
    img.width = 160;
    img.height = 120;
    img.pixels.assign(std::size_t{img.width} * img.height * 4, 0.4f);
    img.info.file_name = "grey.tif";
    img.info.width = img.width;
    img.info.height = img.height;
    return img;
}

// The parameters a fresh engine gets from the entries up to the cursor.
dag::NodeParams replay(const std::vector<CommandHistoryEntry>& entries, std::int64_t cursor) {
    dag::DagEngine engine;
    for (std::int64_t i = 0; i <= cursor; ++i) {
        auto r = EditorSession::apply_command_to_engine(engine, entries[static_cast<std::size_t>(i)].command);
        if (!r) ADD_FAILURE() << r.error().display();
    }
    return engine.params;
}

bool allowed(const HistoryError& e) {
    // A render races with a release; a jump with commands that shortened the history.
    return e.kind == HistoryError::Kind::NoImageLoaded || e.kind == HistoryError::Kind::InvalidIndex;
}

TEST(SessionStress, ConcurrentEditingStaysConsistent) {
    TempDir dir;
    TestCatalog catalog(dir / "catalog.db");
    auto session = make_session(catalog.adapter());
    std::atomic<ImageId> next_id{2'000'000'000};
    ASSERT_TRUE(session->open_loaded_image(grey(next_id++)));

    corlith::testing::Watchdog watchdog(std::chrono::seconds(90), "the session stress test");
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    std::atomic<std::uint64_t> operations{0};
    auto check = [&](const auto& result, const char* what) {
        ++operations;
        if (!result && !allowed(result.error())) {
            ++unexpected;
            ADD_FAILURE() << what << ": " << result.error().display();
        }
    };

    // Sixty rounds of 20 ms; between rounds, with every thread stopped, the engine must show
    // what the history replays to. (A command applied in one order and recorded in another shows
    // only when no later edit covers it, so the check runs often.)
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        stop = false;
        std::vector<std::thread> threads;
        auto run = [&](unsigned seed, auto body) {
            threads.emplace_back([&, seed, body] {
                std::mt19937 rng(seed);
                while (!stop.load(std::memory_order_relaxed)) body(rng);
            });
        };
        const unsigned base = static_cast<unsigned>(round) * 16;
        for (unsigned seed : {base + 1, base + 2}) {
            run(seed, [&](std::mt19937& rng) { check(session->execute_command(tone(values(rng))), "execute"); });
        }
        run(base + 3, [&](std::mt19937& rng) {
            switch (rng() % 3) {
                case 0: check(session->undo(), "undo"); break;
                case 1: check(session->redo(), "redo"); break;
                default: check(session->jump_to_history_index(rng() % 21), "jump"); break;
            }
        });
        // The slider's road: a live preview, then the commit of the same values.
        run(base + 4, [&](std::mt19937& rng) {
            const auto v = values(rng);
            check(session->apply_tone_preview(v, 720), "preview");
            check(session->execute_command(tone(v)), "commit");
        });
        run(base + 5, [&](std::mt19937& rng) {
            if (auto id = session->active_image_id()) check(session->render_preview(*id, rng() % 2 ? 1920 : 720), "render");
            auto frame = session->clone_preview_slot().current();
            if (frame && frame->rgba.size() != std::size_t{frame->width} * frame->height * 4) {
                ++unexpected;
                ADD_FAILURE() << "a torn preview frame";
            }
            (void)session->get_history_summary();
            (void)session->cache_diagnostics();
            (void)session->can_undo();
            (void)session->get_active_params();
        });
        run(base + 6, [&](std::mt19937&) {
            if (auto id = session->active_image_id()) session->release_image(*id);
            auto opened = session->open_loaded_image(grey(next_id++));
            ++operations;
            if (!opened) {
                ++unexpected;
                ADD_FAILURE() << "open: " << opened.error().display();
            }
        });

        std::this_thread::sleep_for(milliseconds(20));
        stop = true;
        for (std::thread& t : threads) t.join();

        const auto entries = session->get_history_summary();
        const std::int64_t cursor =
            session->can_undo() ? static_cast<std::int64_t>(session->current_history_index()) : -1;
        const dag::NodeParams shown = session->get_active_params();
        ASSERT_EQ(shown, replay(entries, cursor)) << "the engine shows what the history replays to";
        ASSERT_TRUE(session->rebuild_from_history());
        ASSERT_EQ(session->get_active_params(), shown);
    }
    EXPECT_EQ(unexpected, 0);
    EXPECT_GT(operations, 100u);

    // The last opened image is the active one, cached and pinned in every tier.
    const auto active = session->active_image_id();
    ASSERT_TRUE(active);
    for (const TierReport& r : session->cache_diagnostics()) {
        EXPECT_EQ(r.protected_count, 1u);
        bool found = false;
        for (const auto& e : r.entries) found = found || (e.key == *active && e.is_protected);
        EXPECT_TRUE(found);
    }
}

}  // namespace
}  // namespace corlith::session
