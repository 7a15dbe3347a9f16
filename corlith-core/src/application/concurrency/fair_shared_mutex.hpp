// The reader-writer lock of every editor-session part. A writer that waits keeps new readers out,
// so a steady stream of previews and readers cannot starve an edit; glibc's std::shared_mutex lets
// new readers pass a waiting writer. Not recursive: a thread holding either side must not lock it
// again (a second shared lock deadlocks as soon as a writer waits). Never poisoned.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace corlith::concurrency {

// Meets the standard SharedMutex requirements, so std::unique_lock, std::shared_lock,
// std::scoped_lock and std::condition_variable_any work with it.
class FairSharedMutex {
public:
    FairSharedMutex() = default;
    FairSharedMutex(const FairSharedMutex&) = delete;
    FairSharedMutex& operator=(const FairSharedMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();

    void lock_shared();
    // Fails while a writer holds the lock or waits for it.
    bool try_lock_shared();
    void unlock_shared();

private:
    std::mutex state_;
    std::condition_variable readers_;
    std::condition_variable writers_;
    std::uint32_t active_readers_ = 0;
    std::uint32_t waiting_writers_ = 0;
    bool writer_active_ = false;
};

}  // namespace corlith::concurrency
