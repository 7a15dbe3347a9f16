/*
 * Hands finished replies to the stored post function and settles who frees their bytes. A true
 * answer passes ownership to the receiver; a refusal, an exception or a missing function leaves
 * them with the envelope, whose destructor frees them. Once the last created shutdown callback has
 * run, post_nowhere takes over and later posts count as delivered.
 */
#include "bridge/reply_path.hpp"

#include <charconv>
#include <cstdio>
#include <string>

namespace corlith::bridge {

void release_reply_message(std::uint8_t* data, std::int64_t, void*) noexcept { release_reply_bytes(data); }

bool post_nowhere(std::int64_t, const CorlithReplyMessage* message) noexcept {
    if (message != nullptr && message->release != nullptr)
        message->release(message->data, message->length, message->release_context);
    return true;
}

bool ReplyPath::post(std::int64_t port, ReplyEnvelope reply, std::string_view function) const noexcept {
    CorlithPostFunction post = post_function();
    const char* cause = "no post function is stored";
    if (post != nullptr) {
        CorlithReplyMessage message{const_cast<std::uint8_t*>(reply.data()), static_cast<std::int64_t>(reply.size()),
                                    nullptr, &release_reply_message};
        bool accepted = false;
        try {
            accepted = post(port, &message);
        } catch (...) {
            // A C++ post function broke its contract; the bytes are taken to be still ours.
            accepted = false;
        }
        if (accepted) {
            // Without this the envelope's destructor would free the bytes a second time; done
            // before acceptance, it would leak them on a refusal.
            reply.release();  // the receiver frees them through release_reply_message
            return true;
        }
        cause = "the port is closed";
    }
    try {
        std::string text = "reply of ";
        text += function;
        text += " to port ";
        // The longest int64_t, -9223372036854775808, takes 20 characters, so ec needs no check.
        char buf[24];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, port);
        text.append(buf, end);
        text += " not delivered: ";
        text += cause;
        warn(text);
    } catch (...) {
    }
    return false;
}

bool ReplyPath::shutdown_callback_ran() noexcept {
    // fetch_add gives the old count, hence + 1: with two created, the first run sees 1 < 2 and
    // answers false, the second sees 2 and swaps the function.
    const std::uint64_t ran = ran_.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (ran < created_.load(std::memory_order_acquire)) return false;
    store_post_function(&post_nowhere);
    return true;
}

void ReplyPath::warn(std::string_view text) const noexcept {
    try {
        if (warnings_) {
            warnings_(text);
            return;
        }
    } catch (...) {
        return;
    }
    std::fprintf(stderr, "corlith bridge: %.*s\n", static_cast<int>(text.size()), text.data());
}

}  // namespace corlith::bridge
