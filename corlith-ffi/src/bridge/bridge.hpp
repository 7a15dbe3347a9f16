// The bridge handler: dispatches a call by its function number, runs the row's prepare step on the
// calling thread and hands the task to the worker pool (or, for the sign-in, to a thread of its
// own). A buffer that cannot be read is answered with a panic reply on the calling thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "bridge/call_table.hpp"
#include "bridge/reply_path.hpp"
#include "bridge/worker_pool.hpp"

namespace corlith::bridge {

// The message of the deliberate aborts: an unknown function number, any synchronous call.
inline constexpr const char* kUnreachable = "internal error: entered unreachable code";

// Writes kUnreachable to stderr and ends the process.
[[noreturn]] void unreachable() noexcept;

class Bridge {
public:
    Bridge(ApiTable table, const ReplyPath& replies, unsigned workers = WorkerPool::default_worker_count());
    // Waits for the sign-in threads, then runs what is queued and stops the workers. The
    // process-wide bridge is never destroyed.
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // `dispatch_primary`: a number outside 1 to 68 ends the process. Otherwise the call buffer
    // belongs to the bridge from here on; nothing escapes.
    void dispatch(std::int32_t function, std::int64_t reply_port, std::uint8_t* buffer, std::int32_t buffer_length,
                  std::int32_t data_length) noexcept;

    const WorkerPool& pool() const { return pool_; }

private:
    void spawn_async(std::unique_ptr<Task> task);

    ApiTable table_;
    const ReplyPath& replies_;
    std::mutex async_mutex_;
    std::condition_variable async_done_;
    std::size_t async_running_ = 0;
    WorkerPool pool_;  // last: stopped before the table its tasks call goes
};

}  // namespace corlith::bridge
