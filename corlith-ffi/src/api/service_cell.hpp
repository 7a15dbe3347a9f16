// A process-wide cell that starts empty, is filled at most once and is never cleared. Readers take
// no lock: the filled service is published with one release store and read with an acquire load.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

namespace corlith::api {

template <class T>
class ServiceCell {
public:
    constexpr ServiceCell() = default;
    ServiceCell(const ServiceCell&) = delete;
    ServiceCell& operator=(const ServiceCell&) = delete;

    // The service, or null while the cell is empty. Valid for the rest of the process once set.
    T* get() const { return ptr_.load(std::memory_order_acquire); }

    // One more shared handle of the service; null while the cell is empty.
    std::shared_ptr<T> shared() const {
        // The holder is written once, before the pointer is published, and never again.
        return get() ? *holder_ : nullptr;
    }

    // Fills the cell with `service` (never null); false when it is already filled, in which case
    // `service` is dropped and the first value stays.
    bool set(std::shared_ptr<T> service) {
        std::lock_guard lock(mutex_);
        if (ptr_.load(std::memory_order_relaxed)) return false;
        // Kept for the whole process on purpose: worker threads may still be using the service
        // while static destructors run at exit, so the cell never lets it go.
        holder_ = new std::shared_ptr<T>(std::move(service));
        ptr_.store(holder_->get(), std::memory_order_release);
        return true;
    }

private:
    std::atomic<T*> ptr_{nullptr};
    std::shared_ptr<T>* holder_ = nullptr;
    std::mutex mutex_;
};

}  // namespace corlith::api
