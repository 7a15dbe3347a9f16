// The reply path: posts each reply envelope as one byte message to its port through the UI's post
// function, handing the bytes over without a copy, and frees them when the post is refused.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

#include "bridge/reply_writer.hpp"
#include "corlith_bridge.h"

namespace corlith::bridge {

class ReplyPath {
public:
    // Where warnings about replies that could not be delivered go; stderr unless set.
    using WarningSink = std::function<void(std::string_view)>;

    ReplyPath() = default;
    explicit ReplyPath(WarningSink warnings) : warnings_(std::move(warnings)) {}

    void store_post_function(CorlithPostFunction post) noexcept { post_.store(post, std::memory_order_release); }
    CorlithPostFunction post_function() const noexcept { return post_.load(std::memory_order_acquire); }

    // Posts the reply to `port`: true when the post function took it. Otherwise the bytes are
    // freed at once and a warning naming `function` goes to the warning sink. Never throws.
    bool post(std::int64_t port, ReplyEnvelope reply, std::string_view function) const noexcept;

    // Shutdown callbacks: every created one is counted; when as many have run as were created,
    // the post function becomes one that takes every message, delivers none and frees its bytes,
    // and the call answers true: the UI engine has shut down.
    void shutdown_callback_created() noexcept { created_.fetch_add(1, std::memory_order_acq_rel); }
    bool shutdown_callback_ran() noexcept;

private:
    void warn(std::string_view text) const noexcept;

    std::atomic<CorlithPostFunction> post_{nullptr};
    std::atomic<std::uint64_t> created_{0};
    std::atomic<std::uint64_t> ran_{0};
    WarningSink warnings_;
};

// The release function named by every reply message.
void release_reply_message(std::uint8_t* data, std::int64_t length, void* context) noexcept;

// The post function that follows shutdown: accepts, delivers nothing, frees the bytes.
bool post_nowhere(std::int64_t port, const CorlithReplyMessage* message) noexcept;

}  // namespace corlith::bridge
