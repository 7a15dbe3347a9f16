#include "ai_runtime/worker_pool.hpp"

#include <pthread.h>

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
    bool done = false;
    std::exception_ptr failure;
};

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
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void WorkerPool::run(const std::function<void()>& job) {
    if (current_pool == this || threads_.empty()) {
        job();
        return;
    }
    Pending pending{&job, {}, {}, false, nullptr};
    {
        std::lock_guard hold(lock_);
        queue_.push_back(&pending);
    }
    wake_.notify_one();
    std::unique_lock wait(pending.lock);
    pending.done_signal.wait(wait, [&] { return pending.done; });
    if (pending.failure) std::rethrow_exception(pending.failure);
}

void WorkerPool::work() {
    current_pool = this;
    for (;;) {
        Pending* next = nullptr;
        {
            std::unique_lock hold(lock_);
            wake_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            next = queue_.front();
            queue_.pop_front();
        }
        try {
            (*next->job)();
        } catch (...) {
            next->failure = std::current_exception();
        }
        // Signalled under the lock: the waiter owns `next` and may free it as soon as it sees `done`.
        std::lock_guard hold(next->lock);
        next->done = true;
        next->done_signal.notify_one();
    }
}

}  // namespace corlith::ai_runtime
