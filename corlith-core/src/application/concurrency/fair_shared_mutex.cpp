#include "application/concurrency/fair_shared_mutex.hpp"

namespace corlith::concurrency {

// Wake-ups are sent with the state mutex held: a woken thread may otherwise take the lock, finish
// and destroy this object while the waker is still about to notify.

void FairSharedMutex::lock() {
    std::unique_lock lk(state_);
    ++waiting_writers_;
    writers_.wait(lk, [this] { return !writer_active_ && active_readers_ == 0; });
    --waiting_writers_;
    writer_active_ = true;
}

bool FairSharedMutex::try_lock() {
    std::lock_guard lk(state_);
    if (writer_active_ || active_readers_ > 0) return false;
    writer_active_ = true;
    return true;
}

void FairSharedMutex::unlock() {
    std::lock_guard lk(state_);
    writer_active_ = false;
    // Writers first: readers stay out while any writer waits.
    if (waiting_writers_ > 0)
        writers_.notify_one();
    else
        readers_.notify_all();
}

void FairSharedMutex::lock_shared() {
    std::unique_lock lk(state_);
    readers_.wait(lk, [this] { return !writer_active_ && waiting_writers_ == 0; });
    ++active_readers_;
}

bool FairSharedMutex::try_lock_shared() {
    std::lock_guard lk(state_);
    if (writer_active_ || waiting_writers_ > 0) return false;
    ++active_readers_;
    return true;
}

void FairSharedMutex::unlock_shared() {
    std::lock_guard lk(state_);
    --active_readers_;
    if (active_readers_ == 0 && waiting_writers_ > 0) writers_.notify_one();
}

}  // namespace corlith::concurrency
