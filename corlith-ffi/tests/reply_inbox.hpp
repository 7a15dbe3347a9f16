// The UI's side of the bridge as the tests play it: a post function that takes each reply message
// (copying its bytes and releasing them through the message's release function, as the UI's event
// loop will), reply ports that can be closed, and a call writer that grows its buffer by the UI's
// rule through the core's allocator functions.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "corlith_bridge.h"

namespace bridge_test {

using Bytes = std::vector<std::uint8_t>;

struct Inbox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::map<std::int64_t, std::vector<Bytes>> replies;  // per port, in arrival order
    std::vector<std::int64_t> order;                     // ports in arrival order
    std::set<std::int64_t> closed;
    std::int64_t next_port = 1;
    // When set, the data address of each accepted message, before it is released.
    std::vector<const std::uint8_t*> addresses;

    static Inbox& get() {
        static Inbox inbox;
        return inbox;
    }

    std::int64_t open_port() {
        std::lock_guard lock(mutex);
        return next_port++;
    }

    void close(std::int64_t port) {
        std::lock_guard lock(mutex);
        closed.insert(port);
    }

    // The first reply on `port`, waiting for it (a bounded wait, so a lost reply fails the test
    // instead of hanging it).
    std::optional<Bytes> wait(std::int64_t port, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex);
        if (!arrived.wait_for(lock, limit, [&] { return replies.contains(port); })) return std::nullopt;
        return replies[port].front();
    }

    bool has(std::int64_t port) {
        std::lock_guard lock(mutex);
        return replies.contains(port);
    }

    std::size_t count(std::int64_t port) {
        std::lock_guard lock(mutex);
        auto it = replies.find(port);
        return it == replies.end() ? 0 : it->second.size();
    }

    std::vector<std::int64_t> arrival_order() {
        std::lock_guard lock(mutex);
        return order;
    }

    static bool post(std::int64_t port, const CorlithReplyMessage* m) {
        Inbox& in = get();
        {
            std::lock_guard lock(in.mutex);
            if (in.closed.contains(port)) return false;
            in.replies[port].emplace_back(m->data, m->data + m->length);
            in.order.push_back(port);
            in.addresses.push_back(m->data);
        }
        m->release(m->data, m->length, m->release_context);
        in.arrived.notify_all();
        return true;
    }
};

// Little-endian argument bytes, the way the UI writes them.
struct Args {
    Bytes b;
    Args& u8(std::uint8_t v) {
        b.push_back(v);
        return *this;
    }
    Args& boolean(bool v) { return u8(v ? 1 : 0); }
    Args& i32(std::int32_t v) { return le(static_cast<std::uint32_t>(v), 4); }
    Args& u32(std::uint32_t v) { return le(v, 4); }
    Args& u64(std::uint64_t v) { return le(v, 8); }
    Args& text(std::string_view s) {
        i32(static_cast<std::int32_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Args& none() { return u8(0); }
    Args& some_text(std::string_view s) { return u8(1).text(s); }
    Args& some_u64(std::uint64_t v) { return u8(1).u64(v); }
    Args& raw(std::initializer_list<std::uint8_t> bytes) {
        b.insert(b.end(), bytes);
        return *this;
    }

private:
    Args& le(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
};

// A call buffer made as the UI makes it: 8 bytes from the core's allocator, grown before a write
// of n bytes at p whenever p + n reaches the capacity c, to the larger of 2c and p + n.
struct CallBuffer {
    std::uint8_t* address = nullptr;
    std::int32_t capacity = 0;
    std::int32_t written = 0;

    template <class New, class Resize>
    static CallBuffer write(const Bytes& args, New vec_new, Resize vec_resize) {
        CallBuffer c;
        c.capacity = 8;
        c.address = vec_new(8);
        // The UI writes value by value; byte by byte follows the same growth rule.
        for (std::uint8_t byte : args) {
            if (c.written + 1 >= c.capacity) {
                const std::int32_t grown = std::max(2 * c.capacity, c.written + 1);
                c.address = vec_resize(c.address, c.capacity, grown);
                c.capacity = grown;
            }
            c.address[c.written++] = byte;
        }
        return c;
    }
};

inline Bytes text_reply(std::uint8_t code, std::string_view s) {
    Bytes r{code};
    Args a;
    a.text(s);
    r.insert(r.end(), a.b.begin(), a.b.end());
    return r;
}

}  // namespace bridge_test
