// A fake core library: the bridge's exports with scripted replies (see fake_core.h).
#include "fake_core.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core_client/bridge_interface.hpp"

// Plays the core's side of the bridge, so that a test decides what each call is answered with. A
// call arrives in dispatch, which copies its bytes, picks a reply, records the call, frees the
// buffer and hands the reply to schedule; a worker thread later passes it to the stored post
// function, and the receiver gives the memory back through releaseReply. The state sits in one
// Fake object under one mutex, shared by the calling threads, the worker and the control
// functions. The post function has to be stored before a reply falls due, or that reply counts as
// refused.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

struct Script {
    std::int32_t delayMs;
    Bytes reply;
};

// The bytes are owned here, apart from the caller's buffer, which dispatch frees. The data pointer
// inside `call` stays null in the record and is set only on the copy handed out by Fake::call.
struct Recorded {
    FakeCoreCall call;
    Bytes data;
};

// Takes two digits a byte, so "000a" gives 00 0a; a single digit left at the end is dropped.
Bytes fromHex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string toHex(const std::uint8_t* p, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

// Declared ahead because Fake::post puts its address in each message, while its body needs fake(),
// which can only follow the class.
void releaseReply(std::uint8_t* data, std::int64_t, void*);

// Takes the place of the client's post function after shutdown. It releases the message at once
// and reports it as accepted, so a late reply leaves neither memory nor an outstanding count
// behind.
bool postNowhere(std::int64_t, const CorlithReplyMessage* m) {
    if (m && m->release) m->release(m->data, m->length, m->release_context);
    return true;
}

class Fake {
public:
    Fake() {
        if (const char* path = std::getenv("FAKE_CORE_SCRIPT")) {
            std::ifstream in(path);
            std::string line;
            while (std::getline(in, line)) {
                std::istringstream fields(line);
                std::int32_t function = 0, delay = 0;
                std::string hex;
                // A line "7 20 0001" queues the bytes 00 01 for function 7 after 20 ms. A line
                // without all three fields, such as a blank one, is skipped.
                if (fields >> function >> delay >> hex) scripts_[function].push_back({delay, fromHex(hex)});
            }
        }
        if (const char* path = std::getenv("FAKE_CORE_LOG")) logPath_ = path;
    }

    void log(const std::string& line) {
        if (logPath_.empty()) return;
        std::lock_guard lock(logMutex_);
        // Opened and closed for each line, so what was logged is already in the file if the
        // process aborts later.
        if (FILE* f = std::fopen(logPath_.c_str(), "a")) {
            std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
    }

    std::uint8_t* allocate(std::int32_t length) {
        if (length < 0) return nullptr;
        // The extra byte gives a buffer of length 0 an address of its own, by which buffers_ can
        // know it.
        auto* p = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(length) + 1, 1));
        std::lock_guard lock(mutex_);
        buffers_[p] = length;
        ++counters_.live_call_buffers;
        return p;
    }

    std::uint8_t* resize(std::uint8_t* p, std::int32_t oldLength, std::int32_t newLength) {
        if (newLength < 0) return nullptr;
        auto* q = static_cast<std::uint8_t*>(std::realloc(p, static_cast<std::size_t>(newLength) + 1));
        if (q == nullptr) return nullptr;
        // realloc leaves the grown part undefined; clearing it keeps the promise of allocate that
        // unwritten bytes are zero. The live count stays as it is, since one block replaces
        // another.
        if (newLength > oldLength) std::memset(q + oldLength, 0, static_cast<std::size_t>(newLength - oldLength));
        std::lock_guard lock(mutex_);
        buffers_.erase(p);
        buffers_[q] = newLength;
        return q;
    }

    void free(std::uint8_t* p) {
        {
            std::lock_guard lock(mutex_);
            // Forgotten before the memory is freed: once freed, the address may be given to
            // another thread's allocate, and erasing it then would drop the new buffer's entry. A
            // null pointer changes nothing.
            if (buffers_.erase(p) == 1) --counters_.live_call_buffers;
        }
        std::free(p);
    }

    void dispatch(std::int32_t function, std::int64_t port, std::uint8_t* buffer, std::int32_t bufferLength,
                  std::int32_t dataLength) {
        if (function < 1 || function > CORLITH_FUNCTION_COUNT) {
            std::fputs("internal error: entered unreachable code\n", stderr);
            std::abort();
        }
        Recorded r{};
        r.call.function = function;
        r.call.reply_port = port;
        r.call.buffer_length = bufferLength;
        r.call.data_length = dataLength;
        Script script{0, {}};
        {
            std::lock_guard lock(mutex_);
            auto known = buffers_.find(buffer);
            // Must be looked up before the buffer is freed below, which removes its entry.
            r.call.buffer_known = known != buffers_.end() && known->second == bufferLength;
            // Keeps the copy inside the buffer: a data length of 12 with a buffer length of 8
            // copies 8 bytes, and a negative length copies none. The record still shows the
            // lengths as they were given.
            const std::int32_t n = std::max(0, std::min(dataLength, bufferLength));
            if (buffer != nullptr) r.data.assign(buffer, buffer + n);
            auto& queue = scripts_[function];
            // A queued reply is used up by its call, while a default is copied and serves again.
            // With neither, the call gets an error reply that names the function.
            if (!queue.empty()) {
                script = std::move(queue.front());
                queue.pop_front();
            } else if (auto d = defaults_.find(function); d != defaults_.end()) {
                script = d->second;
            } else {
                const std::string text = "fake core: no reply scripted for function " + std::to_string(function);
                script.reply = {CORLITH_REPLY_ERROR};
                const auto len = static_cast<std::uint32_t>(text.size());
                // The text's length goes first as four little-endian bytes: for function 7 the
                // text has 43 characters, so 2b 00 00 00 follows the error code.
                for (int i = 0; i < 4; ++i) script.reply.push_back(static_cast<std::uint8_t>(len >> (8 * i)));
                script.reply.insert(script.reply.end(), text.begin(), text.end());
            }
        }
        log("call " + std::to_string(function) + " " + toHex(r.data.data(), r.data.size()));
        {
            std::lock_guard lock(mutex_);
            // Recorded before the reply is scheduled, so a test that has received the reply also
            // finds the call.
            calls_.push_back(std::move(r));
        }
        // The call hands its buffer over, so it is freed here, outside the lock, because free
        // takes mutex_ itself.
        free(buffer);
        // A negative delay holds the reply back: the test posts it itself (fake_core_post).
        if (script.delayMs >= 0) schedule(port, script.delayMs, std::move(script.reply));
    }

    void schedule(std::int64_t port, std::int32_t delayMs, Bytes reply) {
        std::lock_guard lock(mutex_);
        if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
        // The map sorts by due time and then by sequence number, so replies due at the same
        // instant go out in the order they were scheduled. A reply with a delay of 10 ms overtakes
        // one of 50 ms scheduled just before it.
        queue_.emplace(std::make_pair(Clock::now() + std::chrono::milliseconds(delayMs), seq_++),
                       std::make_pair(port, std::move(reply)));
        // The worker may be sleeping until a later reply is due, and has to look again in case
        // this one comes first.
        wake_.notify_all();
    }

    bool post(std::int64_t port, const Bytes& reply) {
        CorlithPostFunction post = post_;
        // The extra byte keeps the request above zero, for which malloc could return null, when
        // the reply is empty.
        auto* data = static_cast<std::uint8_t*>(std::malloc(reply.size() + 1));
        if (!reply.empty()) std::memcpy(data, reply.data(), reply.size());
        CorlithReplyMessage m{data, static_cast<std::int64_t>(reply.size()), nullptr, &releaseReply};
        {
            std::lock_guard lock(mutex_);
            // Counted before posting, because the receiver may release the reply before the post
            // function returns. The lock is let go first, since that release takes it again
            // through released.
            ++counters_.outstanding_replies;
        }
        if (post != nullptr && post(port, &m)) return true;
        // A refused message was not taken over, so its memory is still owned here and the count
        // made above is undone.
        std::lock_guard lock(mutex_);
        --counters_.outstanding_replies;
        ++counters_.refused_replies;
        std::free(data);
        return false;
    }

    void released(std::uint8_t* data) {
        std::free(data);
        std::lock_guard lock(mutex_);
        --counters_.outstanding_replies;
    }

    void storePost(CorlithPostFunction p) {
        {
            std::lock_guard lock(mutex_);
            ++counters_.store_post_function;
        }
        post_ = p;
        log("store_post_function");
    }

    void initUiApi() {
        {
            std::lock_guard lock(mutex_);
            ++counters_.init_ui_api;
        }
        log("init_ui_api");
    }

    void shutdownCreated() {
        {
            std::lock_guard lock(mutex_);
            ++counters_.shutdown_callbacks_created;
        }
        log("create_shutdown_callback");
    }

    void shutdownRan() {
        bool all;
        {
            std::lock_guard lock(mutex_);
            // With two callbacks created, the first to run leaves the client's post function in
            // place and the second replaces it.
            all = ++counters_.shutdown_callbacks_ran >= counters_.shutdown_callbacks_created;
        }
        if (all) post_ = &postNowhere;
        log("shutdown_callback_ran");
    }

    void script(std::int32_t function, std::int32_t delayMs, const std::uint8_t* reply, std::int32_t length) {
        std::lock_guard lock(mutex_);
        scripts_[function].push_back({delayMs, Bytes(reply, reply + length)});
    }

    void setDefault(std::int32_t function, std::int32_t delayMs, const std::uint8_t* reply, std::int32_t length) {
        std::lock_guard lock(mutex_);
        defaults_[function] = {delayMs, Bytes(reply, reply + length)};
    }

    std::int32_t callCount() {
        std::lock_guard lock(mutex_);
        return static_cast<std::int32_t>(calls_.size());
    }

    bool call(std::int32_t index, FakeCoreCall* out) {
        std::lock_guard lock(mutex_);
        if (index < 0 || index >= static_cast<std::int32_t>(calls_.size())) return false;
        *out = calls_[index].call;
        // Points into the record itself. Later calls are appended to a deque, which leaves earlier
        // records where they are, so the pointer holds until reset clears them.
        out->data = calls_[index].data.data();
        return true;
    }

    FakeCoreCounters counters() {
        std::lock_guard lock(mutex_);
        return counters_;
    }

    // Replies already scheduled are not touched and still go out when due. Scripts read from the
    // environment's file go too, and are not read again.
    void reset() {
        std::lock_guard lock(mutex_);
        calls_.clear();
        scripts_.clear();
        defaults_.clear();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            // Each wait is followed by a fresh look at the queue, as a wake-up may be spurious or
            // caused by a reply that is now first.
            if (queue_.empty()) {
                wake_.wait(lock);
                continue;
            }
            auto first = queue_.begin();
            if (Clock::now() < first->first.first) {
                wake_.wait_until(lock, first->first.first);
                continue;
            }
            auto [port, reply] = std::move(first->second);
            queue_.erase(first);
            // Posting runs the client's code, which may release the reply or make a new call; both
            // need mutex_, so it must not be held here.
            lock.unlock();
            post(port, reply);
            lock.lock();
        }
    }

    // Guards the queues, records, buffers and counters. It is not recursive, so a method that
    // holds it must not call another that locks it.
    std::mutex mutex_;
    std::mutex logMutex_;
    std::condition_variable wake_;
    std::thread worker_;
    std::map<std::pair<Clock::time_point, std::uint64_t>, std::pair<std::int64_t, Bytes>> queue_;
    std::uint64_t seq_ = 0;
    std::map<std::int32_t, std::deque<Script>> scripts_;
    std::map<std::int32_t, Script> defaults_;
    std::deque<Recorded> calls_;
    std::unordered_map<std::uint8_t*, std::int32_t> buffers_;
    FakeCoreCounters counters_{};
    // Atomic because the worker reads it without mutex_ while the client may be storing or
    // replacing it.
    std::atomic<CorlithPostFunction> post_{nullptr};
    std::string logPath_;
};

// Never destroyed: its thread may post while the process ends.
Fake& fake() {
    // Built by the first export that needs it, so the script and log variables have to be set in
    // the environment before then.
    static Fake* f = new Fake();
    return *f;
}

void releaseReply(std::uint8_t* data, std::int64_t, void*) { fake().released(data); }

void runShutdownCallback(void*) { fake().shutdownRan(); }

}  // namespace

FAKE_EXPORT void bridge_dispatch_primary(int32_t function, int64_t reply_port, uint8_t* buffer, int32_t buffer_length,
                                         int32_t data_length) {
    fake().dispatch(function, reply_port, buffer, buffer_length, data_length);
}

FAKE_EXPORT int32_t bridge_content_hash(void) {
    // Read at every call, unlike the script and log paths, which are read once.
    if (const char* v = std::getenv("FAKE_CORE_CONTENT_HASH")) return static_cast<int32_t>(std::strtol(v, nullptr, 10));
    return CORLITH_API_CONTENT_HASH;
}

FAKE_EXPORT void bridge_dispatch_sync(int32_t, uint8_t*, int32_t, int32_t) {
    std::fputs("internal error: entered unreachable code\n", stderr);
    std::abort();
}

// Nothing is recorded, but the buffer is still freed, so that the count of live buffers comes out
// even.
FAKE_EXPORT void bridge_deliver_callback_output(int32_t, uint8_t* buffer, int32_t, int32_t) { fake().free(buffer); }

FAKE_EXPORT uint8_t* bridge_vec_new(int32_t length) { return fake().allocate(length); }

FAKE_EXPORT uint8_t* bridge_vec_resize(uint8_t* block, int32_t old_length, int32_t new_length) {
    return fake().resize(block, old_length, new_length);
}

FAKE_EXPORT void bridge_vec_free(uint8_t* block, int32_t) { fake().free(block); }

FAKE_EXPORT void bridge_store_post_function(CorlithPostFunction post) { fake().storePost(post); }

FAKE_EXPORT intptr_t bridge_init_ui_api(void*) {
    fake().initUiApi();
    return 0;
}

// Every caller gets the same function; the counters alone tell how many callbacks were handed out
// and how many have run.
FAKE_EXPORT CorlithShutdownCallback bridge_create_shutdown_callback(void) {
    fake().shutdownCreated();
    return &runShutdownCallback;
}

FAKE_EXPORT void bridge_release_reply(uint8_t* data, int64_t length, void* context) { releaseReply(data, length, context); }

FAKE_EXPORT void fake_core_script(int32_t function, int32_t delay_ms, const uint8_t* reply, int32_t length) {
    fake().script(function, delay_ms, reply, length);
}

FAKE_EXPORT void fake_core_default(int32_t function, int32_t delay_ms, const uint8_t* reply, int32_t length) {
    fake().setDefault(function, delay_ms, reply, length);
}

FAKE_EXPORT int32_t fake_core_call_count(void) { return fake().callCount(); }

FAKE_EXPORT int32_t fake_core_call(int32_t index, FakeCoreCall* out) { return fake().call(index, out) ? 1 : 0; }

FAKE_EXPORT FakeCoreCounters fake_core_counters(void) { return fake().counters(); }

FAKE_EXPORT void fake_core_reset(void) { fake().reset(); }

// Posts at once on the calling thread, past the queue and its delays, and returns 0 when the reply
// is refused.
FAKE_EXPORT int32_t fake_core_post(int64_t port, const uint8_t* reply, int32_t length) {
    return fake().post(port, Bytes(reply, reply + length)) ? 1 : 0;
}
