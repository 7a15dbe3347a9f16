/*
 * Tests FairSharedMutex for shared reading, exclusive writing and precedence of a waiting writer
 * over later readers. Threads report what they saw through atomics, and the main thread joins them
 * before its final checks. Tests that could hang run under a Watchdog, declared first so that it
 * is destroyed last and also covers the joins of the threads declared after it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "application/concurrency/fair_shared_mutex.hpp"
#include "watchdog.hpp"

namespace corlith::concurrency {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::Watchdog;

// The standard lock wrappers must accept it (the SharedMutex requirements).
template <class M>
concept SharedMutexLike = requires(M m) {
    m.lock();
    { m.try_lock() } -> std::same_as<bool>;
    m.unlock();
    m.lock_shared();
    { m.try_lock_shared() } -> std::same_as<bool>;
    m.unlock_shared();
};
// The concept checks only that the calls compile and that both try functions return bool; the
// tests below check behaviour.
static_assert(SharedMutexLike<FairSharedMutex>);
static_assert(!std::is_copy_constructible_v<FairSharedMutex> && !std::is_move_constructible_v<FairSharedMutex>);

TEST(FairSharedMutex, ReadersHoldItTogether) {
    Watchdog dog(30s, "readers sharing the lock");
    FairSharedMutex m;
    constexpr int kReaders = 4;
    // Every reader holds its shared lock while it waits for the others: this only completes when
    // all four hold the lock at once.
    std::barrier all_in(kReaders);
    std::vector<std::jthread> readers;
    for (int i = 0; i < kReaders; ++i)
        readers.emplace_back([&] {
            std::shared_lock lk(m);
            all_in.arrive_and_wait();
        });
    // Destroying the jthreads joins them, so every shared lock has been released before the
    // exclusive attempt.
    readers.clear();
    EXPECT_TRUE(m.try_lock());
    m.unlock();
}

TEST(FairSharedMutex, WriterExcludesEveryone) {
    FairSharedMutex m;
    std::unique_lock w(m);
    EXPECT_FALSE(m.try_lock());
    EXPECT_FALSE(m.try_lock_shared());
    w.unlock();
    {
        std::shared_lock r(m);
        EXPECT_FALSE(m.try_lock()) << "a reader holds it";
        EXPECT_TRUE(m.try_lock_shared()) << "no writer waits, so readers share";
        // This hold was taken by hand next to r's, so it must be given back by hand; otherwise the
        // exclusive attempt after the block would fail.
        m.unlock_shared();
    }
    EXPECT_TRUE(m.try_lock());
    m.unlock();
}

TEST(FairSharedMutex, WaitingWriterBlocksNewReaders) {
    Watchdog dog(60s, "writer and readers");
    FairSharedMutex m;
    std::atomic<bool> first_holds{false}, release_first{false};
    std::atomic<bool> writer_done{false}, second_reader_in{false}, second_saw_writer_done{false};

    std::jthread first([&] {
        std::shared_lock lk(m);
        first_holds = true;
        while (!release_first) std::this_thread::yield();
    });
    // The writer may start only once the reader is inside; otherwise it could take the lock at
    // once and never wait.
    ASSERT_TRUE(eventually([&] { return first_holds.load(); }));

    std::jthread writer([&] {
        std::unique_lock lk(m);
        writer_done = true;
    });

    // Once the writer waits, a new reader is refused although only a reader holds the lock.
    const bool refused = eventually([&] {
        if (!m.try_lock_shared()) return true;
        // A probe that got in must leave again, or it would itself hold up the writer.
        m.unlock_shared();
        return false;
    }, 10s);
    EXPECT_TRUE(refused) << "a new reader got past a waiting writer";

    std::jthread second;
    // Without a refusal the writer is not known to be waiting, so the order of the second reader
    // would prove nothing.
    if (refused) {
        second = std::jthread([&] {
            std::shared_lock lk(m);
            // Read while holding the shared lock: if the writer went first, it set the flag before
            // unlocking, so the value here must be true.
            second_saw_writer_done = writer_done.load();
            second_reader_in = true;
        });
        // Gives the second reader time to slip past. If it starts late the checks still pass, so
        // slow scheduling causes no false failure.
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(second_reader_in.load()) << "a blocking reader got past a waiting writer";
        EXPECT_FALSE(writer_done.load());
    }
    release_first = true;
    first.join();
    writer.join();
    EXPECT_TRUE(writer_done.load());
    if (refused) {
        second.join();
        EXPECT_TRUE(second_reader_in.load());
        EXPECT_TRUE(second_saw_writer_done.load()) << "the reader ran before the waiting writer";
    }
}

// Readers and writers through the standard wrappers: writers are exclusive, readers never see a
// writer, everyone finishes.
TEST(FairSharedMutex, ManyReadersAndWritersFinishExclusive) {
    Watchdog dog(60s, "mixed readers and writers");
    FairSharedMutex m;
    std::atomic<int> readers_in{0}, writers_in{0};
    std::atomic<int> violations{0};
    long long guarded = 0;  // written only under the exclusive lock
    constexpr int kRounds = 3000;
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                std::shared_lock lk(m);
                readers_in.fetch_add(1);
                // Readers announce themselves before looking for writers, and writers do the same
                // in reverse, so an overlap can be noticed from either side.
                if (writers_in.load() != 0) violations.fetch_add(1);
                // The volatile target keeps the otherwise unused read of guarded from being
                // optimised away.
                volatile long long seen = guarded;
                (void)seen;
                // Leave the count while still holding the lock; a later decrement could make the
                // next writer report a false violation.
                readers_in.fetch_sub(1);
            }
        });
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                std::unique_lock lk(m);
                // fetch_add returns the count before the addition, so anything but zero means
                // another writer is inside.
                if (writers_in.fetch_add(1) != 0 || readers_in.load() != 0) violations.fetch_add(1);
                ++guarded;
                writers_in.fetch_sub(1);
            }
        });
    // A scoped lock over two of them, as code taking two session parts in order would.
    threads.emplace_back([&] {
        FairSharedMutex other;
        for (int i = 0; i < kRounds; ++i) {
            // Only this thread uses other, so contention comes from m alone. Locking two mutexes
            // makes scoped_lock use its deadlock avoidance, which relies on try_lock as well as
            // lock.
            std::scoped_lock lk(m, other);
            if (writers_in.fetch_add(1) != 0 || readers_in.load() != 0) violations.fetch_add(1);
            ++guarded;
            writers_in.fetch_sub(1);
        }
    });
    // Joining here makes the plain read of guarded below free of races.
    threads.clear();
    EXPECT_EQ(violations.load(), 0);
    // Two writer threads and the scoped-lock thread each add 3000, giving 9000; increments lost to
    // overlapping writers would leave less.
    EXPECT_EQ(guarded, 3LL * kRounds);
}

}  // namespace
}  // namespace corlith::concurrency
