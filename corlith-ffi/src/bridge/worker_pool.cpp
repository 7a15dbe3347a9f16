/*
 * Runs tasks on threads that share one linked queue guarded by mutex_. push() takes a task over as
 * a raw pointer, and the worker that unlinks it runs and deletes it. A stopping worker leaves only
 * when the queue is empty, so queued tasks still run.
 */
#include "bridge/worker_pool.hpp"

#include <algorithm>

namespace corlith::bridge {

unsigned WorkerPool::default_worker_count() { return std::max(4u, std::thread::hardware_concurrency()); }

WorkerPool::WorkerPool(unsigned workers, const ReplyPath& replies) : replies_(replies) {
    const unsigned n = std::max(workers, 1u);
    threads_.reserve(n);
    try {
        for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
    } catch (...) {
        // A thread could not be started: stop those that were, then report the failure.
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        // The destructor does not run when the constructor throws, and destroying a joinable
        // thread would terminate the process.
        for (std::thread& t : threads_) t.join();
        throw;
    }
}

WorkerPool::~WorkerPool() {
    {
        // Set under the lock, so a worker between its check and its wait cannot miss the wakeup.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void WorkerPool::push(std::unique_ptr<Task> task) noexcept {
    Task* t = task.release();
    {
        std::lock_guard lock(mutex_);
        if (tail_ != nullptr) tail_->next_ = t;
        else head_ = t;
        tail_ = t;
        ++queued_;
    }
    ready_.notify_one();
}

std::size_t WorkerPool::queued() const {
    std::lock_guard lock(mutex_);
    return queued_;
}

void WorkerPool::work() noexcept {
    for (;;) {
        Task* t;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return head_ != nullptr || stopping_; });
            if (head_ == nullptr) return;  // stopping, and nothing left to run
            t = head_;
            head_ = t->next_;
            // A stale tail_ would make the next push write into a deleted task.
            if (head_ == nullptr) tail_ = nullptr;
            --queued_;
        }
        t->run(replies_);  // posts its own reply, panics included
        delete t;
    }
}

}  // namespace corlith::bridge
