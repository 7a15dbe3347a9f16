#include "core_client/reply_ports.hpp"

#include <QMetaObject>

namespace corlith::core_client {

ReplyPorts& ReplyPorts::instance() {
    static ReplyPorts* ports = new ReplyPorts();
    return *ports;
}

std::int64_t ReplyPorts::open(Handler handler) {
    std::lock_guard lock(mutex_);
    const std::int64_t port = next_++;
    open_.emplace(port, std::move(handler));
    return port;
}

void ReplyPorts::close(std::int64_t port) {
    std::lock_guard lock(mutex_);
    open_.erase(port);
}

std::size_t ReplyPorts::openCount() const {
    std::lock_guard lock(mutex_);
    return open_.size();
}

bool ReplyPorts::post(std::int64_t port, const CorlithReplyMessage* message) noexcept {
    if (message == nullptr) return false;
    ReplyPorts& self = instance();
    try {
        Handler handler;
        {
            std::lock_guard lock(self.mutex_);
            auto it = self.open_.find(port);
            if (it == self.open_.end()) return false;
            handler = std::move(it->second);
            self.open_.erase(it);
        }
        // From here the bytes are ours: released with the last copy of the holder, also when the
        // event loop has gone and the queued call is dropped unrun, or could not be queued (the
        // core must then not free them a second time).
        auto bytes = std::make_shared<ReplyBytes>(*message);
        try {
            QMetaObject::invokeMethod(
                &self, [handler = std::move(handler), bytes = std::move(bytes)]() mutable { handler(std::move(bytes)); },
                Qt::QueuedConnection);
        } catch (...) {
        }
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace corlith::core_client
