/*
 * Turns a call that arrived as a function number and a byte buffer into a task and starts it on
 * the worker pool or on a detached thread. A failure before the task starts is posted as a panic
 * reply to the call's port. The detached threads use the bridge's own members, so a count under a
 * mutex keeps the destructor waiting until the last one has finished.
 */
#include "bridge/bridge.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "bridge/call_buffer_reader.hpp"
#include "bridge/prepare.hpp"

namespace corlith::bridge {

void unreachable() noexcept {
    std::fputs(kUnreachable, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

Bridge::Bridge(ApiTable table, const ReplyPath& replies, unsigned workers)
    : table_(std::move(table)), replies_(replies), pool_(workers, replies) {}

// Detached threads cannot be joined, so the wait on the count stands in for a join.
Bridge::~Bridge() {
    std::unique_lock lock(async_mutex_);
    async_done_.wait(lock, [this] { return async_running_ == 0; });
}

void Bridge::dispatch(std::int32_t function, std::int64_t reply_port, std::uint8_t* buffer, std::int32_t buffer_length,
                      std::int32_t data_length) noexcept {
    const CallRow* row = find_call(function);
    if (row == nullptr) unreachable();
    CallBufferReader reader(buffer, buffer_length, data_length);
    try {
        // The row names are string literals, so data() ends in a null character.
        const CallInfo info{reply_port, row->name.data(), CallInfo::Mode::normal};
        auto task = row->prepare(table_, info, reader);
        if (!task) {
            replies_.post(reply_port, text_reply(ReplyCode::Panic, task.error()), row->name);
            return;
        }
        if (row->run == RunMode::async) spawn_async(std::move(*task));
        else pool_.push(std::move(*task));
    } catch (const std::exception& e) {
        // Posting can throw too, and an exception leaving this noexcept function would end the
        // process.
        try {
            replies_.post(reply_port, text_reply(ReplyCode::Panic, e.what()), row->name);
        } catch (...) {
        }
    } catch (...) {
        try {
            replies_.post(reply_port, text_reply(ReplyCode::Panic, kUnknownFailure), row->name);
        } catch (...) {
        }
    }
}

void Bridge::spawn_async(std::unique_ptr<Task> task) {
    {
        // Counted before the thread exists, so the destructor cannot see 0 while one is starting.
        std::lock_guard lock(async_mutex_);
        ++async_running_;
    }
    try {
        std::thread([this, t = std::move(task)]() mutable {
            t->run(replies_);
            // The task is destroyed before the count drops, while the bridge is still sure to
            // exist.
            t.reset();
            std::lock_guard lock(async_mutex_);
            // Notified under the lock, so the destructor cannot go on and destroy the condition
            // variable during the call.
            if (--async_running_ == 0) async_done_.notify_all();
        }).detach();
    } catch (...) {
        // No thread will count this one down, and the destructor would wait forever.
        std::lock_guard lock(async_mutex_);
        --async_running_;
        throw;  // the dispatch answers it with a panic reply
    }
}

}  // namespace corlith::bridge
