// Reply ports: each core call opens one, the core posts the call's one reply to it from a worker
// thread, and the reply is handed to the call on the UI thread through a queued invocation.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>

#include "core_client/bridge_interface.hpp"

namespace corlith::core_client {

// The bytes of one reply, still in the core's allocator: released through the core when the last
// holder lets go.
class ReplyBytes {
public:
    explicit ReplyBytes(const CorlithReplyMessage& m) : m_(m) {}
    ReplyBytes(const ReplyBytes&) = delete;
    ReplyBytes& operator=(const ReplyBytes&) = delete;
    ~ReplyBytes() {
        if (m_.release != nullptr) m_.release(m_.data, m_.length, m_.release_context);
    }
    std::span<const std::uint8_t> bytes() const {
        return {m_.data, m_.length > 0 ? static_cast<std::size_t>(m_.length) : 0};
    }

private:
    CorlithReplyMessage m_;
};

class ReplyPorts : public QObject {
public:
    using Handler = std::function<void(std::shared_ptr<ReplyBytes>)>;

    // Made on first use, which must be on the UI thread; never destroyed, since the core may post
    // until the process ends.
    static ReplyPorts& instance();

    // A new port whose first message goes to `handler` on the UI thread; the port closes then.
    std::int64_t open(Handler handler);
    void close(std::int64_t port);
    std::size_t openCount() const;

    // The post function handed to the core: takes the message when the port is open (true), else
    // refuses it (false, and the core frees the bytes). Called from any thread.
    static bool post(std::int64_t port, const CorlithReplyMessage* message) noexcept;

private:
    ReplyPorts() = default;
    mutable std::mutex mutex_;
    std::unordered_map<std::int64_t, Handler> open_;
    std::int64_t next_ = 1;
};

}  // namespace corlith::core_client
