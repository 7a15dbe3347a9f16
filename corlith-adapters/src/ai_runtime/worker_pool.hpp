// A fixed pool of named threads that runs one job at a time per thread. A caller hands a job over and
// waits for it; a caller that is itself one of the pool's threads runs the job in place, so a job
// may hand work to its own pool without waiting on itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corlith::ai_runtime {

class WorkerPool {
public:
    // Starts `threads` threads named `name_prefix` followed by their number from 0 (names longer than
    // the system's 15 characters are cut). Threads that cannot be started are left out; with none
    // at all every job runs on its caller.
    WorkerPool(std::size_t threads, const std::string& name_prefix);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs `job` on a pool thread and returns when it has finished; an exception it throws is
    // thrown again here.
    void run(const std::function<void()>& job);

    std::size_t thread_count() const { return threads_.size(); }

private:
    struct Pending;
    void work();

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Pending*> queue_;
    bool stopping_ = false;
    std::atomic<std::size_t> queued_{0};     // jobs in the queue, read without the lock
    std::atomic<bool> stopping_flag_{false};
    std::vector<std::thread> threads_;
};

}  // namespace corlith::ai_runtime
