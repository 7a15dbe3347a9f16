// The prepare step of a call and the task it builds. Every row of the call table gets its own
// instance of these templates from its signature: the arguments are read in the row's order with
// the read of their wire types, the end check is made, and the task takes the values.
#pragma once

#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "bridge/call_buffer_reader.hpp"
#include "bridge/call_table.hpp"
#include "bridge/reply_path.hpp"
#include "bridge/reply_writer.hpp"
#include "bridge/worker_pool.hpp"

namespace corlith::bridge {

// The panic text of a failure that carries no message.
inline constexpr std::string_view kUnknownFailure = "the call failed without a message";

// The reply envelope for a function's outcome: code 1 and the error text, or code 0 and the value
// in its wire type (nothing for unit).
template <class R>
ReplyEnvelope encode_result(ApiResult<R>&& result) {
    if (!result) return text_reply(ReplyCode::Error, result.error());
    if constexpr (std::is_void_v<R>) return unit_reply();
    else return reply(ReplyCode::Success, *result);
}

template <class Signature>
class CallTask;

template <class R, class... A>
class CallTask<R(A...)> final : public Task {
public:
    using Function = ApiFunction<R(A...)>;

    CallTask(const CallInfo& info, const Function& function, std::tuple<A...> arguments, RunMode run)
        : Task(info.reply_port, info.name), function_(function), arguments_(std::move(arguments)), run_(run) {}

    // Calls the function and posts one reply. A failure that escapes the function, the encoding
    // or the posting is answered instead: on the pool with a panic reply carrying its message; on
    // the async path (the sign-in) as the error "Task execution error: " and the message.
    void run(const ReplyPath& replies) noexcept override {
        try {
            if (!function_) throw std::logic_error(std::string(name()) + " has no implementation");
            ReplyEnvelope envelope = encode_result<R>(std::apply(function_, std::move(arguments_)));
            replies.post(reply_port(), std::move(envelope), name());
        } catch (const std::exception& e) {
            fail(replies, e.what());
        } catch (...) {
            fail(replies, kUnknownFailure);
        }
    }

private:
    void fail(const ReplyPath& replies, std::string_view message) noexcept {
        try {
            if (run_ == RunMode::async)
                replies.post(reply_port(), text_reply(ReplyCode::Error, std::string("Task execution error: ") += message),
                             name());
            else
                replies.post(reply_port(), text_reply(ReplyCode::Panic, message), name());
        } catch (...) {
            // Not even the failure could be answered; the worker stays and takes the next task.
        }
    }

    const Function& function_;
    std::tuple<A...> arguments_;
    RunMode run_;
};

template <class Signature>
struct PrepareFor;

template <class R, class... A>
struct PrepareFor<R(A...)> {
    // Reads the arguments in order, then the end check; the first failure ends the step, and the
    // buffer and the values read so far are released.
    template <ApiFunction<R(A...)> ApiTable::*Member, RunMode Run>
    [[nodiscard]] static std::expected<std::unique_ptr<Task>, std::string> step(const ApiTable& table, const CallInfo& info,
                                                                  CallBufferReader& reader) {
        std::tuple<A...> arguments;
        std::optional<ReadError> failed;
        std::apply(
            [&](auto&... slot) {
                (
                    [&](auto& value) {
                        if (failed) return;
                        auto v = reader.read<std::remove_reference_t<decltype(value)>>();
                        if (!v) failed = v.error();
                        else value = std::move(*v);
                    }(slot),
                    ...);
            },
            arguments);
        if (failed) return std::unexpected(failed->display());
        if (auto end = reader.end_check(); !end) return std::unexpected(end.error().display());
        return std::make_unique<CallTask<R(A...)>>(info, table.*Member, std::move(arguments), Run);
    }
};

}  // namespace corlith::bridge
