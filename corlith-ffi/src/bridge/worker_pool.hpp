// The bridge's worker pool: a fixed set of threads fed from one first-in, first-out queue. The
// queue is unbounded; queuing never blocks and never drops a task. Calls that arrive while every
// worker is busy wait in the queue until one is free.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace corlith::bridge {

class ReplyPath;

// The work of one call: owns its reply port and its decoded arguments, runs once on a worker and
// posts exactly one reply.
class Task {
public:
    Task(std::int64_t reply_port, const char* name) : reply_port_(reply_port), name_(name) {}
    virtual ~Task() = default;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    virtual void run(const ReplyPath& replies) noexcept = 0;

    std::int64_t reply_port() const { return reply_port_; }
    const char* name() const { return name_; }

private:
    friend class WorkerPool;
    Task* next_ = nullptr;  // the queue's link: queuing allocates nothing
    std::int64_t reply_port_;
    const char* name_;
};

class WorkerPool {
public:
    // The bridge's default: one worker per logical processor, and never fewer than four, so two
    // long calls (an import and an export) cannot starve the UI's progress polls.
    static unsigned default_worker_count();

    WorkerPool(unsigned workers, const ReplyPath& replies);
    // Runs what is still queued, then joins the workers. The process-wide pool is never destroyed.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Appends the task to the queue and returns at once.
    void push(std::unique_ptr<Task> task) noexcept;

    unsigned worker_count() const { return static_cast<unsigned>(threads_.size()); }
    // Tasks waiting for a worker (not those running).
    std::size_t queued() const;

private:
    void work() noexcept;

    const ReplyPath& replies_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    Task* head_ = nullptr;
    Task* tail_ = nullptr;
    std::size_t queued_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace corlith::bridge
