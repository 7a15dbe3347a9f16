#include "core_client/reply_ports.hpp"

#include <QMetaObject>

#include <utility>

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

// The queued delivery. Dropped unrun (the event loop has gone), it releases what was waiting for it,
// as a reply's bytes are released with their last holder.
class ReplyPorts::Delivery {
public:
    explicit Delivery(ReplyPorts& ports) : ports_(ports) {}
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;
    ~Delivery() {
        if (!ran_) ports_.dropArrived();
    }
    void run() {
        ran_ = true;
        ports_.deliverArrived();
    }

private:
    ReplyPorts& ports_;
    bool ran_ = false;
};

bool ReplyPorts::queueDelivery() {
    try {
        QMetaObject::invokeMethod(
            this, [delivery = std::make_shared<Delivery>(*this)] { delivery->run(); }, Qt::QueuedConnection);
        return true;
    } catch (...) {
        return false;
    }
}

void ReplyPorts::deliverArrived() {
    std::deque<Arrived> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(arrived_);
    }
    for (Arrived& a : batch) a.handler(std::move(a.bytes));
    // Replies that came while these ran wait for the next turn of the event loop, behind what these
    // handlers queued, as they would have with a delivery of their own.
    bool again = false;
    {
        std::lock_guard lock(mutex_);
        again = !arrived_.empty();
        if (!again) deliveryQueued_ = false;
    }
    if (again && !queueDelivery()) dropArrived();
}

void ReplyPorts::dropArrived() {
    std::deque<Arrived> dropped;  // their bytes go back to the core once the lock is released
    std::lock_guard lock(mutex_);
    dropped.swap(arrived_);
    deliveryQueued_ = false;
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
        // event loop has gone and the delivery is dropped unrun, or could not be queued (the core
        // must then not free them a second time).
        auto bytes = std::make_shared<ReplyBytes>(*message);
        bool queue = false;
        try {
            std::lock_guard lock(self.mutex_);
            self.arrived_.push_back({std::move(handler), std::move(bytes)});
            queue = !std::exchange(self.deliveryQueued_, true);
        } catch (...) {
            return true;
        }
        if (queue && !self.queueDelivery()) self.dropArrived();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace corlith::core_client
