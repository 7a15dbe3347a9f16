#include "ai_runtime/worker_pool.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <system_error>

namespace corlith::ai_runtime {

namespace {
thread_local const WorkerPool* current_pool = nullptr;
}

struct WorkerPool::Pending {
    const std::function<void()>* job;
    std::mutex lock;
    std::condition_variable done_signal;
    std::atomic<bool> done{false};
    std::exception_ptr failure;
};

namespace {

// Waking a sleeping thread can take milliseconds on a busy machine, longer than a small model runs:
// a worker stays awake for a while after a job, and a caller watches for the end of its job for a
// while, giving the processor away between looks, before either sleeps.
constexpr auto kStayAwake = std::chrono::milliseconds(2);

template <typename Ready>
bool watch(Ready&& ready) {
    const auto until = std::chrono::steady_clock::now() + kStayAwake;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

WorkerPool::WorkerPool(std::size_t threads, const std::string& name_prefix) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            break;
        }
        std::string name = name_prefix + std::to_string(i);
        if (name.size() > 15) name.resize(15);
        pthread_setname_np(threads_.back().native_handle(), name.c_str());
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard hold(lock_);
        stopping_ = true;
        stopping_flag_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void WorkerPool::run(const std::function<void()>& job) {
    if (current_pool == this || threads_.empty()) {
        job();
        return;
    }
    Pending pending;
    pending.job = &job;
    {
        std::lock_guard hold(lock_);
        queue_.push_back(&pending);
        queued_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_one();
    watch([&] { return pending.done.load(std::memory_order_acquire); });
    {
        // Also after a seen `done`: the worker lets go of the lock only once it is finished with `pending`.
        std::unique_lock wait(pending.lock);
        pending.done_signal.wait(wait, [&] { return pending.done.load(); });
    }
    if (pending.failure) std::rethrow_exception(pending.failure);
}

void WorkerPool::work() {
    current_pool = this;
    for (;;) {
        Pending* next = nullptr;
        watch([this] { return queued_.load(std::memory_order_acquire) > 0 || stopping_flag_.load(); });
        {
            std::unique_lock hold(lock_);
            wake_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            next = queue_.front();
            queue_.pop_front();
            queued_.fetch_sub(1, std::memory_order_relaxed);
        }
        try {
            (*next->job)();
        } catch (...) {
            next->failure = std::current_exception();
        }
        // Signalled under the lock: the waiter owns `next` and may free it as soon as it sees `done`.
        std::lock_guard hold(next->lock);
        next->done.store(true, std::memory_order_release);
        next->done_signal.notify_one();
    }
}

}  // namespace corlith::ai_runtime
