// The bridge against a bare hand-off, side by side in one run:
// - the calling thread's cost of one call, as the UI pays it (a buffer from the core, the
//   arguments written, the dispatch): can_undo, and execute_command with a 1 KB text, each alone
//   (the workers idle) and queued (every worker held); the peer copies the same text into a
//   std::function queued on a mutex and condition variable;
// - round trips of 10,000 can_undo calls one after the other, each answered through the post
//   function and a condition variable, on 1, 2 and all workers of a bridge over the real call
//   table (after init_editor on a temporary data folder, so can_undo reads the real session); the
//   peer hands a std::function to the same number of std::threads and is answered through the same
//   condition variable. p50 and p99 are printed per benchmark, their ratios at the end; the real
//   library (dlopen, init_editor through it, its own pool of at least four workers) runs the same
//   round trips;
// - the real session's 1920 x 1440 RGBA preview crossing the bridge through the real call table,
//   from the dispatch until the UI side holds the reply, against one memcpy of the frame into a
//   buffer in use.
// The calling thread's cost does not depend on what the function does, and queuing needs every
// worker held, so those figures use a table of trivial functions.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <malloc.h>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <filesystem>
#include <random>
#include <unistd.h>

#include "api/api.hpp"
#include "api/api_table.hpp"
#include "bridge/bridge.hpp"
#include "bridge/call_buffer_reader.hpp"
#include "corlith_api_ids.hpp"
#include "corlith_bridge.h"
#include "image_fixtures.hpp"
#include "ratio_report.hpp"

namespace {

namespace fn = corlith::api_ids::fn;

using namespace corlith::bridge;
using Clock = std::chrono::steady_clock;

// ---- the reply side, the same for the bridge and the peer

struct Waiter {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    void signal() {
        {
            std::lock_guard lock(m);
            done = true;
        }
        cv.notify_one();
    }
    void wait() {
        std::unique_lock lock(m);
        cv.wait(lock, [this] { return done; });
        done = false;
    }
};

Waiter& waiter() {
    static Waiter w;
    return w;
}

bool post_and_signal(std::int64_t, const CorlithReplyMessage* m) {
    m->release(m->data, m->length, m->release_context);
    waiter().signal();
    return true;
}

bool post_and_drop(std::int64_t, const CorlithReplyMessage* m) {
    m->release(m->data, m->length, m->release_context);
    return true;
}

// ---- the peer: std::threads fed from a mutex and condition variable queue

class PeerPool {
public:
    explicit PeerPool(unsigned n) {
        for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
    }
    ~PeerPool() {
        {
            std::lock_guard lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_) t.join();
    }
    void push(std::function<void()> f) {
        {
            std::lock_guard lock(m_);
            q_.push_back(std::move(f));
        }
        cv_.notify_one();
    }

private:
    void work() {
        for (;;) {
            std::function<void()> f;
            {
                std::unique_lock lock(m_);
                cv_.wait(lock, [this] { return stop_ || !q_.empty(); });
                if (q_.empty()) return;
                f = std::move(q_.front());
                q_.pop_front();
            }
            f();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> q_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

namespace fs = std::filesystem;

// A temporary data folder, removed at exit.
struct DataFolder {
    fs::path path;
    DataFolder() {
        std::random_device rd;
        path = fs::temp_directory_path() / ("velquin-bench-bridge-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        fs::create_directories(path);
        ::setenv("XDG_DATA_HOME", (path / "share").c_str(), 1);
    }
    ~DataFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    static DataFolder& get() {
        static DataFolder d;
        return d;
    }
};

constexpr std::uint32_t kW = 1920, kH = 1440;
constexpr std::size_t kFrameBytes = std::size_t{kW} * kH * 4;

// The API in this process, after init_editor, with a 1920 x 1440 image open: can_undo reads the
// real session, get_preview_rgba answers its preview.
bool real_session() {
    static const bool ready = [] {
        const fs::path dir = DataFolder::get().path / "in-process";
        fs::create_directories(dir);
        if (!velquin::fixtures::write_jpeg(dir / "frame.jpg", velquin::fixtures::gradient(kW, kH), 90)) return false;
        if (!corlith::api::init_editor((dir / "catalog.db").string())) return false;
        return corlith::api::open_image((dir / "frame.jpg").string()).has_value();
    }();
    return ready;
}

unsigned all_workers() { return std::max(1u, std::thread::hardware_concurrency()); }

ApiTable bench_table() {
    ApiTable t;
    t.can_undo = []() -> ApiResult<bool> { return false; };
    t.execute_command = [](std::string command) -> ApiResult<std::string> { return "cmd_" + std::to_string(command.size()); };
    return t;
}

const std::string& kilobyte_command() {
    static const std::string text = [] {
        std::string s = R"({"AdjustTone":{"deltas":[)";
        while (s.size() < 1000) s += R"({"param_id":"exposure","old_value":0.0,"new_value":0.5},)";
        s.back() = ']';
        s += R"(,"label":"Exposure"}})";
        return s;
    }();
    return text;
}

// What the UI writes for execute_command: the int32 count and the text.
std::vector<std::uint8_t> text_argument(const std::string& s) {
    std::vector<std::uint8_t> b(4 + s.size());
    const auto n = static_cast<std::uint32_t>(s.size());
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(n >> (8 * i));
    std::memcpy(b.data() + 4, s.data(), s.size());
    return b;
}

// ---- the calling thread's cost
//
// Alone: one call at a time with the workers idle, as the UI calls; the dispatch is timed, the
// reply is awaited outside the timing. The caller pays for waking a worker, bridge and peer alike.
// Queued: every worker is held, so the calls only queue; what is left is the reading of the
// arguments, the end check and the enqueue.

struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void wait() {
        std::unique_lock lock(m);
        cv.wait(lock, [this] { return open; });
    }
    void release() {
        {
            std::lock_guard lock(m);
            open = true;
        }
        cv.notify_all();
    }
};

template <class Dispatch>
void time_alone(benchmark::State& state, Dispatch dispatch) {
    for (auto _ : state) {
        const auto t0 = Clock::now();
        dispatch();
        const auto t1 = Clock::now();
        waiter().wait();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

void BM_dispatch_alone_can_undo(benchmark::State& state) {
    ReplyPath replies;
    replies.store_post_function(&post_and_signal);
    Bridge bridge(bench_table(), replies, all_workers());
    time_alone(state, [&] { bridge.dispatch(fn::can_undo, 1, call_buffer_new(8), 8, 0); });
}

void BM_peer_alone_can_undo(benchmark::State& state) {
    PeerPool pool(all_workers());
    time_alone(state, [&] { pool.push([] { waiter().signal(); }); });
}

void BM_dispatch_alone_execute_command_1k(benchmark::State& state) {
    ReplyPath replies;
    replies.store_post_function(&post_and_signal);
    Bridge bridge(bench_table(), replies, all_workers());
    const auto arg = text_argument(kilobyte_command());
    const auto n = static_cast<std::int32_t>(arg.size());
    time_alone(state, [&] {
        std::uint8_t* buf = call_buffer_new(n);
        std::memcpy(buf, arg.data(), arg.size());
        bridge.dispatch(fn::execute_command, 1, buf, n, n);
    });
}

void BM_peer_alone_execute_command_1k(benchmark::State& state) {
    PeerPool pool(all_workers());
    const std::string& text = kilobyte_command();
    time_alone(state, [&] {
        std::string copy = text;
        pool.push([c = std::move(copy)] {
            benchmark::DoNotOptimize(c.size());
            waiter().signal();
        });
    });
}

constexpr int kQueued = 200'000;

// A bridge whose every worker waits in a can_redo call until the end of the benchmark, so that
// what is timed is the calling thread's queuing alone.
struct HeldBridge {
    ReplyPath replies;
    Gate gate;
    Bridge bridge;
    HeldBridge() : bridge(held_table(gate), with_dropped_replies(replies), all_workers()) {
        for (unsigned i = 0; i < all_workers(); ++i) bridge.dispatch(fn::can_redo, 1, call_buffer_new(8), 8, 0);
    }
    ~HeldBridge() { gate.release(); }
    static ApiTable held_table(Gate& gate) {
        ApiTable t = bench_table();
        t.can_redo = [&gate]() -> ApiResult<bool> {
            gate.wait();
            return false;
        };
        return t;
    }
    static const ReplyPath& with_dropped_replies(ReplyPath& replies) {
        replies.store_post_function(&post_and_drop);
        return replies;
    }
};

void BM_dispatch_queued_can_undo(benchmark::State& state) {
    HeldBridge held;
    Bridge& bridge = held.bridge;
    for (auto _ : state) bridge.dispatch(fn::can_undo, 1, call_buffer_new(8), 8, 0);
}

void BM_peer_queued_can_undo(benchmark::State& state) {
    Gate gate;
    PeerPool pool(all_workers());
    for (unsigned i = 0; i < all_workers(); ++i) pool.push([&gate] { gate.wait(); });
    for (auto _ : state) pool.push([] { benchmark::DoNotOptimize(false); });
    gate.release();
}

void BM_dispatch_queued_execute_command_1k(benchmark::State& state) {
    HeldBridge held;
    Bridge& bridge = held.bridge;
    const auto arg = text_argument(kilobyte_command());
    const auto n = static_cast<std::int32_t>(arg.size());
    for (auto _ : state) {
        std::uint8_t* buf = call_buffer_new(n);
        std::memcpy(buf, arg.data(), arg.size());
        bridge.dispatch(fn::execute_command, 1, buf, n, n);
    }
}

void BM_peer_queued_execute_command_1k(benchmark::State& state) {
    Gate gate;
    PeerPool pool(all_workers());
    for (unsigned i = 0; i < all_workers(); ++i) pool.push([&gate] { gate.wait(); });
    const std::string& text = kilobyte_command();
    for (auto _ : state) {
        std::string copy = text;
        pool.push([c = std::move(copy)] { benchmark::DoNotOptimize(c.size()); });
    }
    gate.release();
}

// ---- round trips

constexpr int kCalls = 10'000;

// Every round trip of every repetition, per benchmark: the percentiles are taken over all of them.
std::map<std::string, std::vector<double>>& latencies() {
    static std::map<std::string, std::vector<double>> l;
    return l;
}

struct Percentiles {
    double p50 = 0, p99 = 0;
};

Percentiles percentiles_of(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

template <class Call>
void round_trips(benchmark::State& state, const std::string& name, Call call) {
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(kCalls) * 4);
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) {
            const auto t0 = Clock::now();
            call();
            waiter().wait();
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
    }
    auto& all = latencies()[name];
    all.insert(all.end(), us.begin(), us.end());
    const Percentiles p = percentiles_of(std::move(us));
    state.counters["p50_us"] = p.p50;
    state.counters["p99_us"] = p.p99;
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_round_trip_bridge(benchmark::State& state) {
    if (!real_session()) {
        state.SkipWithError("init_editor or open_image failed");
        return;
    }
    ReplyPath replies;
    replies.store_post_function(&post_and_signal);
    Bridge bridge(corlith::api::api_table(), replies, static_cast<unsigned>(state.range(0)));
    round_trips(state, "bridge/" + std::to_string(state.range(0)), [&] { bridge.dispatch(fn::can_undo, 1, call_buffer_new(8), 8, 0); });
}

void BM_round_trip_peer(benchmark::State& state) {
    PeerPool pool(static_cast<unsigned>(state.range(0)));
    round_trips(state, "peer/" + std::to_string(state.range(0)), [&] {
        pool.push([] {
            benchmark::DoNotOptimize(false);
            waiter().signal();
        });
    });
}

struct Library {
    decltype(&bridge_dispatch_primary) dispatch = nullptr;
    decltype(&bridge_vec_new) vec_new = nullptr;
    static Library& get() {
        static Library lib = [] {
            Library l;
            void* h = dlopen(CORLITH_FFI_LIBRARY, RTLD_NOW | RTLD_LOCAL);
            if (h == nullptr) return l;
            l.dispatch = reinterpret_cast<decltype(l.dispatch)>(dlsym(h, "bridge_dispatch_primary"));
            l.vec_new = reinterpret_cast<decltype(l.vec_new)>(dlsym(h, "bridge_vec_new"));
            reinterpret_cast<decltype(&bridge_store_post_function)>(dlsym(h, "bridge_store_post_function"))(
                &post_and_signal);
            // init_editor through the library, on a database of its own.
            const fs::path dir = DataFolder::get().path / "library";
            fs::create_directories(dir);
            const std::string db = (dir / "catalog.db").string();
            std::vector<std::uint8_t> arg = text_argument(db);
            std::uint8_t* buf = l.vec_new(static_cast<std::int32_t>(arg.size()));
            std::memcpy(buf, arg.data(), arg.size());
            l.dispatch(fn::init_editor, 1, buf, static_cast<std::int32_t>(arg.size()), static_cast<std::int32_t>(arg.size()));
            waiter().wait();
            return l;
        }();
        return lib;
    }
};

void BM_round_trip_library(benchmark::State& state) {
    Library& lib = Library::get();
    if (lib.dispatch == nullptr) {
        state.SkipWithError("libcorlith_ffi.so could not be loaded");
        return;
    }
    round_trips(state, "library", [&] { lib.dispatch(fn::can_undo, 1, lib.vec_new(8), 8, 0); });
}

// ---- a preview frame crossing

std::shared_ptr<std::vector<std::uint8_t>> make_frame() {
    auto f = std::make_shared<std::vector<std::uint8_t>>(kFrameBytes);
    for (std::size_t i = 0; i < kFrameBytes; ++i) (*f)[i] = static_cast<std::uint8_t>(i * 31);
    return f;
}

// The UI side holds the reply until the next one arrives, as a frame on screen is held.
struct FrameHolder {
    std::mutex m;
    CorlithReplyMessage held{};
    bool has = false;
    static FrameHolder& get() {
        static FrameHolder h;
        return h;
    }
    static bool post(std::int64_t, const CorlithReplyMessage* msg) {
        FrameHolder& h = get();
        CorlithReplyMessage old{};
        bool had = false;
        {
            std::lock_guard lock(h.m);
            old = h.held;
            had = h.has;
            h.held = *msg;
            h.has = true;
        }
        if (had) old.release(old.data, old.length, old.release_context);
        waiter().signal();
        return true;
    }
};

void BM_preview_crossing(benchmark::State& state) {
    if (!real_session()) {
        state.SkipWithError("init_editor or open_image failed");
        return;
    }
    ReplyPath replies;
    replies.store_post_function(&FrameHolder::post);
    Bridge bridge(corlith::api::api_table(), replies, 4);
    for (auto _ : state) {
        bridge.dispatch(fn::get_preview_rgba, 1, call_buffer_new(8), 8, 0);
        waiter().wait();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}

void BM_frame_memcpy(benchmark::State& state) {
    auto frame = make_frame();
    std::vector<std::uint8_t> out(kFrameBytes, 1);
    for (auto _ : state) {
        std::memcpy(out.data(), frame->data(), kFrameBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}

BENCHMARK(BM_dispatch_alone_can_undo)->UseManualTime()->Unit(benchmark::kNanosecond);
BENCHMARK(BM_peer_alone_can_undo)->UseManualTime()->Unit(benchmark::kNanosecond);
BENCHMARK(BM_dispatch_alone_execute_command_1k)->UseManualTime()->Unit(benchmark::kNanosecond);
BENCHMARK(BM_peer_alone_execute_command_1k)->UseManualTime()->Unit(benchmark::kNanosecond);
BENCHMARK(BM_dispatch_queued_can_undo)->Iterations(kQueued)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_peer_queued_can_undo)->Iterations(kQueued)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_dispatch_queued_execute_command_1k)->Iterations(kQueued)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_peer_queued_execute_command_1k)->Iterations(kQueued)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_round_trip_bridge)->Arg(1)->Arg(2)->Arg(static_cast<int>(all_workers()))->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_round_trip_peer)->Arg(1)->Arg(2)->Arg(static_cast<int>(all_workers()))->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_round_trip_library)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_preview_crossing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_frame_memcpy)->Unit(benchmark::kMicrosecond);

}  // namespace

// Queued calls pile up in memory that the heap takes fresh from the system; first-touch page faults
// cost tens of microseconds on a loaded virtual machine and would be all the queued figures show,
// for whichever side ran first. The heap is grown and touched once before anything is measured,
// and kept. Fixing the trim threshold stops glibc from raising its mmap threshold as it does once
// a large block has come and gone, so that is fixed too, at the value it would reach for frames:
// replies of a frame's size then come from the heap, as they do in a process that has sent one.
void warm_the_heap() {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    std::vector<void*> blocks;
    for (int i = 0; i < 6400; ++i) {  // 400 MB in blocks below the mmap threshold
        void* p = std::malloc(64 << 10);
        std::memset(p, 1, 64 << 10);
        blocks.push_back(p);
    }
    for (void* p : blocks) std::free(p);
}

int main(int argc, char** argv) {
    warm_the_heap();
    const std::string all = std::to_string(all_workers());
    const int rc = velquin_bench::run(
        argc, argv,
        {
            {"calling thread, can_undo alone / peer", "BM_dispatch_alone_can_undo/manual_time",
             "BM_peer_alone_can_undo/manual_time", 0},
            {"calling thread, execute_command 1 KB alone / peer", "BM_dispatch_alone_execute_command_1k/manual_time",
             "BM_peer_alone_execute_command_1k/manual_time", 0},
            {"calling thread, can_undo queued / peer", "BM_dispatch_queued_can_undo/iterations:200000",
             "BM_peer_queued_can_undo/iterations:200000", 0},
            {"calling thread, execute_command 1 KB queued / peer",
             "BM_dispatch_queued_execute_command_1k/iterations:200000",
             "BM_peer_queued_execute_command_1k/iterations:200000", 0},
            {"10k can_undo round trips, 1 worker / peer", "BM_round_trip_bridge/1/iterations:3",
             "BM_round_trip_peer/1/iterations:3", 0},
            {"10k can_undo round trips, 2 workers / peer", "BM_round_trip_bridge/2/iterations:3",
             "BM_round_trip_peer/2/iterations:3", 0},
            {"10k can_undo round trips, " + all + " workers / peer", "BM_round_trip_bridge/" + all + "/iterations:3",
             "BM_round_trip_peer/" + all + "/iterations:3", 0},
            {"preview 1920x1440 across the bridge / one memcpy", "BM_preview_crossing", "BM_frame_memcpy", 2.5},
        });
    auto& l = latencies();
    std::printf("\nRound-trip percentiles over all repetitions (us), bridge / peer:\n");
    for (const std::string& w : {std::string("1"), std::string("2"), all}) {
        auto b = l.find("bridge/" + w), q = l.find("peer/" + w);
        if (b == l.end() || q == l.end()) continue;
        const Percentiles pb = percentiles_of(b->second), pq = percentiles_of(q->second);
        std::printf("  %2s workers: p50 %6.1f / %6.1f = %5.2f   p99 %6.1f / %6.1f = %5.2f\n", w.c_str(), pb.p50, pq.p50,
                    pb.p50 / pq.p50, pb.p99, pq.p99, pb.p99 / pq.p99);
    }
    if (auto lib = l.find("library"); lib != l.end()) {
        const Percentiles p = percentiles_of(lib->second);
        std::printf("  the library's own pool of %u workers: p50 %6.1f   p99 %6.1f\n", WorkerPool::default_worker_count(), p.p50,
                    p.p99);
    }
    return rc;
}
