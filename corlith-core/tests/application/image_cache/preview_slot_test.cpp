/*
 * Checks a slot that holds the newest preview frame and lets any number of readers look at it,
 * each with its own record of the version it last saw. A publish swaps in a new shared frame and
 * raises the version by one, while readers keep older frames alive through their own references.
 * The first tests check versions, reader counts and buffer reuse on one thread. The later ones put
 * readers or the publisher on threads of their own, with timed waits so that a lost wake-up shows
 * as a failure. The last two destroy and move the publishing side while reader handles live on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "application/image_cache/preview_slot.hpp"
#include "watchdog.hpp"

namespace corlith::image_cache {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::Watchdog;

// A frame whose every byte is the fill value, so a torn or mixed frame shows.
PreviewFrame frame(std::uint32_t w, std::uint32_t h, std::uint8_t fill) {
    // Four bytes a pixel, so a 4 by 3 frame has 48. Widening the width first keeps the whole
    // product in std::size_t and out of 32-bit arithmetic.
    return {std::vector<std::uint8_t>(std::size_t{w} * h * 4, fill), w, h};
}

bool uniform(const PreviewFrame& f, std::uint8_t fill) {
    // The size comes first because the loop below accepts an empty or shortened buffer whose
    // remaining bytes match.
    if (f.rgba.size() != std::size_t{f.width} * f.height * 4) return false;
    for (std::uint8_t b : f.rgba)
        if (b != fill) return false;
    return true;
}

TEST(PreviewSlot, StartsEmptyWithoutReaders) {
    PreviewSlot slot;
    EXPECT_EQ(slot.version(), 0u);
    // Version 0 goes with a null frame, so a caller has to check current() until something has
    // been published.
    EXPECT_EQ(slot.current(), nullptr);
    EXPECT_EQ(slot.reader_count(), 0u);

    // Publishing needs no reader.
    slot.publish(frame(3, 2, 7));
    EXPECT_EQ(slot.version(), 1u);
    ASSERT_NE(slot.current(), nullptr);
    EXPECT_EQ(slot.current()->width, 3u);
    EXPECT_EQ(slot.current()->height, 2u);
    EXPECT_TRUE(uniform(*slot.current(), 7));
}

TEST(PreviewSlot, ReadersAreCountedAndStartFromTheCurrentVersion) {
    PreviewSlot slot;
    slot.publish(frame(1, 1, 1));
    slot.publish(frame(1, 1, 2));
    {
        PreviewReader a = slot.subscribe();
        EXPECT_EQ(slot.reader_count(), 1u);
        // Two publishes came before, so the new handle starts at 2 and not at 0.
        EXPECT_EQ(a.seen_version(), 2u);
        EXPECT_FALSE(a.has_changed()) << "a new handle has seen what is there";
        ASSERT_NE(a.current(), nullptr);
        EXPECT_TRUE(uniform(*a.current(), 2));

        // The count follows live handles: the copy makes two, the move into c keeps two, and
        // assigning c to the emptied b makes three. Assigning a to b then adds one and drops one,
        // which leaves three.
        PreviewReader b = a;
        EXPECT_EQ(slot.reader_count(), 2u);
        PreviewReader c = std::move(b);
        EXPECT_EQ(slot.reader_count(), 2u) << "a move hands the count over";
        b = c;
        EXPECT_EQ(slot.reader_count(), 3u);
        b = a;
        EXPECT_EQ(slot.reader_count(), 3u) << "assigning releases the handle it replaces";
    }
    EXPECT_EQ(slot.reader_count(), 0u);
}

TEST(PreviewSlot, VersionsIncrease) {
    PreviewSlot slot;
    PreviewReader r = slot.subscribe();
    EXPECT_EQ(r.seen_version(), 0u);
    EXPECT_EQ(r.current(), nullptr);
    // The reader looks at none of these frames in between, so has_changed() stays true through all
    // three publishes.
    for (std::uint8_t i = 1; i <= 3; ++i) {
        slot.publish(frame(2, 2, i));
        EXPECT_EQ(slot.version(), i);
        EXPECT_TRUE(r.has_changed());
    }
    EXPECT_EQ(r.seen_version(), 0u) << "reading without marking sees nothing";
    // One call takes the seen version from 0 straight to 3; frames 1 and 2 are skipped, not
    // queued.
    SharedPreviewFrame f = r.current_and_mark_seen();
    EXPECT_TRUE(uniform(*f, 3)) << "a reader always gets the last frame";
    EXPECT_EQ(r.seen_version(), 3u);
    EXPECT_FALSE(r.has_changed());
    PreviewReader late = slot.subscribe();
    EXPECT_FALSE(late.has_changed());
}

// A reader keeps the frame it read as long as it likes; publishing on another thread goes on.
TEST(PreviewSlot, AReaderHoldingAFrameNeverBlocksAPublish) {
    // The destructor of a future from std::async waits for its task, so a stuck publish would also
    // hold up the return after a failed ASSERT. The watchdog is declared first and therefore
    // outlives that wait.
    Watchdog dog(30s, "publishing while a reader holds a frame");
    PreviewSlot slot;
    slot.publish(frame(64, 48, 1));
    PreviewReader reader = slot.subscribe();
    // Marking version 1 as seen here is what gives has_changed() a meaning after the four later
    // publishes.
    SharedPreviewFrame held = reader.current_and_mark_seen();

    auto publisher = std::async(std::launch::async, [&] {
        for (std::uint8_t i = 2; i <= 5; ++i) slot.publish(frame(64, 48, i));
    });
    ASSERT_EQ(publisher.wait_for(10s), std::future_status::ready) << "a publish waited for the reader";
    // get() rethrows whatever the publishing thread threw; wait_for alone reports only that it
    // ended.
    publisher.get();

    EXPECT_TRUE(uniform(*held, 1)) << "the held frame is untouched";
    EXPECT_TRUE(reader.has_changed());
    EXPECT_TRUE(uniform(*reader.current(), 5));
    EXPECT_EQ(slot.version(), 5u);
}

TEST(PreviewSlot, OnlyAFrameNobodyHoldsIsGivenBack) {
    PreviewSlot slot;
    EXPECT_TRUE(slot.publish_and_reclaim(frame(4, 3, 1)).empty()) << "no previous frame";
    // The bytes returned belong to the frame being replaced, not to the one passed in: 4 * 3 * 4 =
    // 48 bytes of fill 1.
    EXPECT_EQ(slot.publish_and_reclaim(frame(4, 3, 2)), std::vector<std::uint8_t>(48, 1));

    // This second reference to frame 2 is what stops its buffer from being handed out for reuse
    // while someone may still read it.
    SharedPreviewFrame held = slot.current();
    EXPECT_TRUE(slot.publish_and_reclaim(frame(4, 3, 3)).empty()) << "a holder keeps its frame";
    EXPECT_TRUE(uniform(*held, 2));
    held.reset();
    PreviewReader reader = slot.subscribe();  // a reader holding nothing does not keep a frame
    EXPECT_EQ(slot.publish_and_reclaim(frame(4, 3, 4)), std::vector<std::uint8_t>(48, 3));
    EXPECT_TRUE(uniform(*reader.current(), 4));
    // Reclaiming publishes count like plain ones, whether or not a buffer came back.
    EXPECT_EQ(slot.version(), 4u);
}

TEST(PreviewSlot, ConcurrentReadersSeeWholeFramesInOrder) {
    Watchdog dog(60s, "readers and a publisher");
    PreviewSlot slot;
    // This frame must be there before the threads start, because their loop dereferences the
    // result without a null check.
    slot.publish(frame(32, 16, 0));
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::jthread> readers;
    // The subscription is made on this thread, in the capture, so all three handles exist before
    // the publish loop begins. Each handle then lives in its thread's closure.
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&, r = slot.subscribe()]() mutable {
            std::uint8_t last = 0;
            while (!stop) {
                SharedPreviewFrame f = r.current_and_mark_seen();
                const std::uint8_t fill = f->rgba.front();
                // A reader may meet the same frame many times, so an equal fill is fine and only a
                // smaller one means it went back. Comparing all bytes with the first one catches a
                // frame mixed from two publishes.
                if (!uniform(*f, fill) || fill < last) bad.fetch_add(1);
                last = fill;
            }
        });
    // The fill is one byte, so the count has to stay below 256; a wrap to 0 would look like an
    // older frame to the readers.
    for (int i = 1; i <= 250; ++i) slot.publish(frame(32, 16, static_cast<std::uint8_t>(i)));
    // The flag must be set before clear(), since destroying a jthread joins it and the loops end
    // only on this flag. The joins in turn must come before the checks, so that the error count is
    // final and the handles are gone.
    stop = true;
    readers.clear();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(slot.reader_count(), 0u);
}

TEST(PreviewSlot, AWaitingReaderWakesOnPublish) {
    Watchdog dog(30s, "a reader waiting for a frame");
    PreviewSlot slot;
    PreviewReader r = slot.subscribe();
    std::atomic<bool> started{false};
    auto waiter = std::async(std::launch::async, [&] {
        started = true;
        // This call marks the new version as seen by itself; current() below does not, yet
        // has_changed() is false at the end.
        const bool got = r.changed();
        return got ? r.current()->rgba.front() : std::uint8_t{0};
    });
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    std::this_thread::sleep_for(20ms);  // most likely waiting by now; either way it must see the frame
    slot.publish(frame(4, 4, 9));
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), 9);
    EXPECT_FALSE(r.has_changed());
}

TEST(PreviewSlot, ReleasingThePublisherClosesTheSlot) {
    Watchdog dog(30s, "readers of a closing slot");
    // The optional lets the test destroy the publisher at a chosen moment with reset() while the
    // readers stay in scope.
    std::optional<PreviewSlot> slot(std::in_place);
    PreviewReader waiting = slot->subscribe();
    PreviewReader behind = slot->subscribe();
    auto waiter = std::async(std::launch::async, [&] { return waiting.changed(); });
    std::this_thread::sleep_for(20ms);
    slot->publish(frame(2, 1, 4));
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(waiter.get());

    // This reader has already taken the only frame, so nothing but closing the slot can end this
    // second wait.
    auto closed_waiter = std::async(std::launch::async, [&] { return waiting.changed(); });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(waiting.is_closed());
    slot.reset();
    ASSERT_EQ(closed_waiter.wait_for(10s), std::future_status::ready) << "closing must wake a waiting reader";
    EXPECT_FALSE(closed_waiter.get());
    EXPECT_TRUE(waiting.is_closed());

    // A handle that had not seen the last frame still gets it, then reads closed; the frame stays.
    EXPECT_TRUE(behind.changed());
    // An unseen frame takes precedence over the closed state, so the order is true once and then
    // false.
    EXPECT_FALSE(behind.changed());
    ASSERT_NE(behind.current(), nullptr);
    EXPECT_TRUE(uniform(*behind.current(), 4));
    PreviewReader copy = behind;
    EXPECT_TRUE(copy.is_closed());
}

// The session is built by value, so the publishing side moves; readers must follow it.
TEST(PreviewSlot, MovingThePublisherKeepsTheSlot) {
    PreviewSlot a;
    PreviewReader r = a.subscribe();
    // The reader was made from a but must see what b publishes, so the state they share cannot
    // live inside the PreviewSlot object itself.
    PreviewSlot b = std::move(a);
    b.publish(frame(1, 1, 3));
    EXPECT_TRUE(r.has_changed());
    EXPECT_FALSE(r.is_closed()) << "the moved-from side closes nothing";
    EXPECT_EQ(b.reader_count(), 1u);

    PreviewSlot c;
    PreviewReader rc = c.subscribe();
    // Move assignment closes the slot c had, which ends rc, and takes over the one r follows. The
    // count of 1 is therefore r alone.
    c = std::move(b);
    EXPECT_TRUE(rc.is_closed()) << "the replaced slot is released";
    EXPECT_FALSE(r.is_closed());
    EXPECT_EQ(c.reader_count(), 1u);
}

}  // namespace
}  // namespace corlith::image_cache
