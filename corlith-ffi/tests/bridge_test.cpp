// The bridge handler with a table of test functions: every row's prepare step and reply writer,
// the panic and failure paths, the pool's order and saturation, the reply path and the zero-copy
// hand-over of a preview frame.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <new>
#include <semaphore>
#include <stdexcept>
#include <thread>

#include "bridge/bridge.hpp"
#include "bridge/call_buffer_reader.hpp"
#include "bridge/prepare.hpp"
#include "corlith_api_ids.hpp"
#include "reply_inbox.hpp"

// Counts the allocations of at least `big_size` bytes while counting is on: each full-frame copy
// needs a frame-sized block to land in.
namespace {

namespace fn = corlith::api_ids::fn;
std::atomic<bool> counting{false};
std::atomic<std::size_t> big_size{std::numeric_limits<std::size_t>::max()};
std::atomic<int> big_allocations{0};
std::atomic<void*> last_big{nullptr};
}  // namespace

// Replacement functions pair malloc with free; GCC's mismatch check does not know that.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    if (counting.load(std::memory_order_relaxed) && n >= big_size.load(std::memory_order_relaxed)) {
        big_allocations.fetch_add(1);
        last_big.store(p);
    }
    return p;
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace corlith::bridge;
using bridge_test::Args;
using bridge_test::Inbox;
using B = std::vector<std::uint8_t>;

// ---- sample values: position-dependent, so two arguments of one type cannot be swapped unseen.

template <class T>
T sample(int i);

template <class T>
struct Sample {
    static T make(int i) {
        if constexpr (std::is_same_v<T, bool>) return i % 2 == 0;
        else if constexpr (std::is_same_v<T, std::uint8_t>) return static_cast<std::uint8_t>(0xA0 + i);
        else if constexpr (std::is_same_v<T, std::int32_t>) return -2 - i;
        else if constexpr (std::is_same_v<T, std::uint32_t>) return 0x01020304u + static_cast<std::uint32_t>(i);
        else if constexpr (std::is_same_v<T, std::uint64_t>) return 0x0102030405060708ull + static_cast<std::uint64_t>(i);
        else if constexpr (std::is_same_v<T, float>) return 0.25f * static_cast<float>(i + 1);
        else if constexpr (std::is_same_v<T, double>) return 0.125 * (i + 1);
        else if constexpr (std::is_same_v<T, std::string>) return "arg" + std::to_string(i) + "\xC3\xA9";
        else if constexpr (std::is_same_v<T, Bytes>) return Bytes(B{1, 2, static_cast<std::uint8_t>(i)});
        else if constexpr (format::IsOptional<T>::value) return T{sample<typename T::value_type>(i)};
        else if constexpr (format::IsVector<T>::value)
            return T{sample<typename T::value_type>(i), sample<typename T::value_type>(i + 1)};
        else {
            T r{};
            int k = i;
            wire::for_each_field(r, [&k]<class F>(F& f) { f = sample<F>(k++); });
            return r;
        }
    }
};

template <class T>
T sample(int i) {
    return Sample<T>::make(i);
}

template <class Tuple, std::size_t... I>
Tuple sample_tuple(std::index_sequence<I...>) {
    return Tuple{sample<std::tuple_element_t<I, Tuple>>(static_cast<int>(I))...};
}

template <class Signature>
struct Row;

template <class R, class... A>
struct Row<R(A...)> {
    using Arguments = std::tuple<A...>;
    static Arguments arguments() { return sample_tuple<Arguments>(std::index_sequence_for<A...>{}); }

    static B argument_bytes() {
        Arguments a = arguments();
        std::size_t n = 0;
        std::apply([&](const auto&... v) { ((n += wire_size(v)), ...); }, a);
        B out(n);
        WireEncoder e(out.data());
        std::apply([&](const auto&... v) { (e.put(v), ...); }, a);
        return out;
    }

    static B reply_bytes() {
        if constexpr (std::is_void_v<R>) return B{0};
        else {
            ReplyEnvelope e = reply(ReplyCode::Success, sample<R>(100));
            return B(e.data(), e.data() + e.size());
        }
    }

    // A function that checks it received the sample arguments and answers the sample result.
    static void install(std::function<ApiResult<R>(A...)>& slot, std::atomic<int>& runs) {
        slot = [&runs](A... a) -> ApiResult<R> {
            ++runs;
            EXPECT_TRUE(std::tuple<A...>(a...) == arguments());
            if constexpr (std::is_void_v<R>) return {};
            else return sample<R>(100);
        };
    }
};

struct RowCase {
    std::int32_t number;
    const char* name;
    B args;
    B reply;
};

std::vector<RowCase> row_cases() {
    using namespace wire;
    return {
#define CORLITH_WIRE_RECORD(...)
#define CORLITH_CALL(number, name, run, ...) \
    RowCase{number, #name, Row<__VA_ARGS__>::argument_bytes(), Row<__VA_ARGS__>::reply_bytes()},
#include "bridge/api_definition.def"
#undef CORLITH_CALL
#undef CORLITH_WIRE_RECORD
    };
}

ApiTable sample_table(std::atomic<int>& runs) {
    using namespace wire;
    ApiTable t;
#define CORLITH_WIRE_RECORD(...)
#define CORLITH_CALL(number, name, run, ...) Row<__VA_ARGS__>::install(t.name, runs);
#include "bridge/api_definition.def"
#undef CORLITH_CALL
#undef CORLITH_WIRE_RECORD
    return t;
}

// A bridge over a test table whose replies land in the inbox.
class BridgeTest : public ::testing::Test {
protected:
    BridgeTest() { replies_.store_post_function(&Inbox::post); }

    // Dispatches `args` to `function` in a buffer made as the UI makes it; returns the port.
    std::int64_t call(Bridge& bridge, std::int32_t function, const B& args) {
        const std::int64_t port = Inbox::get().open_port();
        auto buf = bridge_test::CallBuffer::write(args, &call_buffer_new, &call_buffer_resize);
        bridge.dispatch(function, port, buf.address, buf.capacity, buf.written);
        return port;
    }

    B reply_of(std::int64_t port) {
        auto r = Inbox::get().wait(port);
        EXPECT_TRUE(r.has_value()) << "no reply on port " << port;
        return r.value_or(B{});
    }

    std::vector<std::string> warnings_;
    std::mutex warnings_mutex_;
    ReplyPath replies_{[this](std::string_view w) {
        std::lock_guard lock(warnings_mutex_);
        warnings_.emplace_back(w);
    }};
};

TEST_F(BridgeTest, EveryRowReadsItsArgumentsInOrderAndAnswersWithItsResultsWireType) {
    std::atomic<int> runs{0};
    Bridge bridge(sample_table(runs), replies_, 4);
    for (const RowCase& c : row_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reply_of(call(bridge, c.number, c.args)), c.reply);
    }
    EXPECT_EQ(runs.load(), kFunctionCount);
}

TEST_F(BridgeTest, ABufferThatIsCutShortOrHasBytesLeftOverNeverReachesItsFunction) {
    std::atomic<int> runs{0};
    Bridge bridge(sample_table(runs), replies_, 4);
    for (const RowCase& c : row_cases()) {
        SCOPED_TRACE(c.name);
        B longer = c.args;
        longer.push_back(0);
        EXPECT_EQ(reply_of(call(bridge, c.number, longer))[0], 3);
        if (c.args.empty()) continue;
        B shorter(c.args.begin(), c.args.end() - 1);
        EXPECT_EQ(reply_of(call(bridge, c.number, shorter))[0], 3);
    }
    EXPECT_EQ(runs.load(), 0);
}

TEST_F(BridgeTest, MalformedCallsAreAnsweredWithAPanicBeforeDispatchReturns) {
    std::atomic<int> runs{0};
    Bridge bridge(sample_table(runs), replies_, 4);
    struct Case {
        const char* what;
        std::int32_t function;
        B args;
        const char* text;
    };
    const Case cases[] = {
        {"can_undo with one byte", 11, {0}, "call buffer not read to its end: position 0, data length 1"},
        {"open_image with a text holding FF", 47, Args().text("\xFF").b, "invalid UTF-8 in the text at position 4"},
        {"export_batch with a list count of -1", 24, Args().i32(-1).b, "negative count -1 at position 0"},
        // Reads may run into the unwritten part of the buffer; the end check then fails the call.
        {"export_image cut before its quality byte", 25, Args().u64(1).text("/o.jpg").text("jpg").b,
         "call buffer not read to its end: position 26, data length 25"},
        {"drive_list_folders present without its text", 22, Args().u8(1).b,
         "call buffer not read to its end: position 5, data length 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::int64_t port = call(bridge, c.function, c.args);
        ASSERT_TRUE(Inbox::get().has(port));  // posted on this thread, inside dispatch
        EXPECT_EQ(reply_of(port), bridge_test::text_reply(3, c.text));
    }
    // Beyond the buffer length nothing is read: the same call in a buffer of its exact length.
    const std::int64_t cut = Inbox::get().open_port();
    const B exact = Args().u64(1).text("/o.jpg").text("jpg").b;
    std::uint8_t* p = call_buffer_new(static_cast<std::int32_t>(exact.size()));
    std::memcpy(p, exact.data(), exact.size());
    bridge.dispatch(fn::export_image, cut, p, static_cast<std::int32_t>(exact.size()), static_cast<std::int32_t>(exact.size()));
    EXPECT_EQ(reply_of(cut), bridge_test::text_reply(3, "end of data: 1 byte wanted at position 25, buffer length 25"));
    // A negative data length never equals a position.
    const std::int64_t port = Inbox::get().open_port();
    bridge.dispatch(fn::can_undo, port, call_buffer_new(8), 8, -1);
    EXPECT_EQ(reply_of(port)[0], 3);
    EXPECT_EQ(runs.load(), 0);
}

TEST_F(BridgeTest, OptionalArgumentsAndListsAreHandedOverAsWritten) {
    std::optional<std::optional<std::string>> parent;
    std::vector<std::uint64_t> ids{9};
    ApiTable t;
    t.drive_list_folders = [&](std::optional<std::string> p) -> ApiResult<std::string> {
        parent = p;
        return "[]";
    };
    t.export_batch = [&](std::vector<std::uint64_t> i, std::string, std::string, std::optional<std::uint64_t>)
        -> ApiResult<std::uint64_t> {
        ids = i;
        return 1;
    };
    Bridge bridge(t, replies_, 4);
    reply_of(call(bridge, 22, {0}));
    ASSERT_TRUE(parent.has_value());
    EXPECT_EQ(*parent, std::nullopt);

    // export_batch with no ids, a dest_dir of n bytes, a profile of m bytes, no job id: 13 + n + m.
    const B args = Args().i32(0).text("/out").text("{}").none().b;
    EXPECT_EQ(args.size(), 13u + 4 + 2);
    reply_of(call(bridge, 24, args));
    EXPECT_TRUE(ids.empty());
}

TEST_F(BridgeTest, AnErrorTextReachesTheUiUnchanged) {
    ApiTable t;
    t.execute_command = [](std::string) -> ApiResult<std::string> { return std::unexpected("Command failed: x"); };
    t.can_undo = []() -> ApiResult<bool> { return std::unexpected("Editor not initialized. Call init_editor() first."); };
    Bridge bridge(t, replies_, 4);
    EXPECT_EQ(reply_of(call(bridge, 23, Args().text("{}").b)), bridge_test::text_reply(1, "Command failed: x"));
    const B before_init = reply_of(call(bridge, 11, {}));
    EXPECT_EQ(before_init.size(), 54u);
    EXPECT_EQ(B(before_init.begin(), before_init.begin() + 5), (B{1, 49, 0, 0, 0}));
}

TEST_F(BridgeTest, AFailureThatEscapesAFunctionIsAPanicAndTheWorkerStays) {
    ApiTable t;
    t.can_undo = []() -> ApiResult<bool> { throw std::runtime_error("x"); };
    t.can_redo = []() -> ApiResult<bool> { throw 42; };
    t.current_history_index = []() -> ApiResult<std::uint32_t> { return 3; };
    // redo's row is left without a body; the call says so.
    Bridge bridge(t, replies_, 1);  // one worker: it must survive each failure
    EXPECT_EQ(reply_of(call(bridge, 11, {})), (B{3, 1, 0, 0, 0, 0x78}));
    EXPECT_EQ(reply_of(call(bridge, 10, {})), bridge_test::text_reply(3, std::string(kUnknownFailure)));
    EXPECT_EQ(reply_of(call(bridge, 50, {})), bridge_test::text_reply(3, "redo has no implementation"));
    EXPECT_EQ(reply_of(call(bridge, 18, {})), (B{0, 3, 0, 0, 0}));
    EXPECT_EQ(bridge.pool().worker_count(), 1u);
}

TEST_F(BridgeTest, RepliesArriveInTheOrderTheFunctionsFinish) {
    std::binary_semaphore release_slow{0};
    ApiTable t;
    t.run_import = [&](std::uint64_t, std::string, std::string, std::string, std::string) -> ApiResult<ImportSummaryDto> {
        release_slow.acquire();
        return ImportSummaryDto{};
    };
    t.can_undo = []() -> ApiResult<bool> { return true; };
    Bridge bridge(t, replies_, 4);
    const std::int64_t slow = call(bridge, 56, Args().u64(1).text("a").text("b").text("c").text("d").b);
    const std::int64_t fast = call(bridge, 11, {});
    EXPECT_EQ(reply_of(fast), (B{0, 1}));
    EXPECT_FALSE(Inbox::get().has(slow));
    release_slow.release();
    EXPECT_EQ(reply_of(slow)[0], 0);
    auto order = Inbox::get().arrival_order();
    auto pos = [&](std::int64_t p) { return std::find(order.begin(), order.end(), p) - order.begin(); };
    EXPECT_LT(pos(fast), pos(slow));
}

TEST_F(BridgeTest, WithEveryWorkerBusyACanUndoWaitsUntilOneIsFree) {
    const unsigned workers = WorkerPool::default_worker_count();
    ASSERT_GE(workers, 4u);
    std::latch all_busy(workers);
    std::counting_semaphore<> finish{0};
    ApiTable t;
    t.export_batch = [&](std::vector<std::uint64_t>, std::string, std::string, std::optional<std::uint64_t>)
        -> ApiResult<std::uint64_t> {
        all_busy.count_down();
        finish.acquire();
        return 1;
    };
    std::atomic<bool> answered{false};
    t.can_undo = [&]() -> ApiResult<bool> {
        answered = true;
        return false;
    };
    t.sign_in_with_browser = [](std::string) -> ApiResult<std::string> { return "\"SignedOut\""; };
    Bridge bridge(t, replies_, workers);
    std::vector<std::int64_t> batches;
    for (unsigned i = 0; i < workers; ++i) batches.push_back(call(bridge, 24, Args().i32(0).text("/d").text("{}").none().b));
    all_busy.wait();

    const std::int64_t poll = call(bridge, 11, {});
    // The sign-in holds no worker: it is answered while the pool is full.
    EXPECT_EQ(reply_of(call(bridge, 62, Args().text("googledrive").b)), bridge_test::text_reply(0, "\"SignedOut\""));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(answered.load());
    EXPECT_FALSE(Inbox::get().has(poll));
    EXPECT_EQ(bridge.pool().queued(), 1u);

    finish.release();  // one batch ends; its worker takes the poll
    EXPECT_EQ(reply_of(poll), (B{0, 0}));
    finish.release(static_cast<std::ptrdiff_t>(workers) - 1);
    for (std::int64_t b : batches) EXPECT_EQ(reply_of(b)[0], 0);
}

TEST_F(BridgeTest, TheSignInRunsOffThePoolAndAFailureInItIsATaskExecutionError) {
    ApiTable t;
    t.sign_in_with_browser = [](std::string provider) -> ApiResult<std::string> {
        if (provider == "throw") throw std::runtime_error("handshake thread died");
        return std::unexpected("Unknown provider: " + provider);
    };
    Bridge bridge(t, replies_, 1);
    EXPECT_EQ(reply_of(call(bridge, 62, Args().text("Photos").b)), bridge_test::text_reply(1, "Unknown provider: Photos"));
    EXPECT_EQ(reply_of(call(bridge, 62, Args().text("throw").b)),
              bridge_test::text_reply(1, "Task execution error: handshake thread died"));
}

TEST_F(BridgeTest, AReplyToAClosedPortIsFreedAndWarnedAboutAndLaterCallsAreAnswered) {
    std::atomic<int> runs{0};
    ApiTable t;
    t.protect_image = [&](std::uint64_t) -> ApiResult<void> {
        ++runs;
        return {};
    };
    t.can_undo = []() -> ApiResult<bool> { return true; };
    Bridge bridge(t, replies_, 1);  // one worker: the refused reply is posted before the next call runs
    const std::int64_t port = Inbox::get().open_port();
    Inbox::get().close(port);
    auto buf = bridge_test::CallBuffer::write(Args().u64(5).b, &call_buffer_new, &call_buffer_resize);
    bridge.dispatch(fn::protect_image, port, buf.address, buf.capacity, buf.written);
    EXPECT_EQ(reply_of(call(bridge, 11, {})), (B{0, 1}));  // the pool goes on
    // The refused reply's bytes were freed (the leak checker of the sanitizer build watches).
    std::lock_guard lock(warnings_mutex_);
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_EQ(warnings_[0], "reply of protect_image to port " + std::to_string(port) + " not delivered: the port is closed");
    EXPECT_EQ(runs.load(), 1);  // the function's effect stands
}

TEST_F(BridgeTest, ShutdownCallbacksLeaveAPostFunctionThatDeliversNothingOnceAllHaveRun) {
    ApiTable t;
    t.can_undo = []() -> ApiResult<bool> { return true; };
    Bridge bridge(t, replies_, 4);
    replies_.shutdown_callback_created();
    replies_.shutdown_callback_created();
    EXPECT_FALSE(replies_.shutdown_callback_ran());
    EXPECT_EQ(reply_of(call(bridge, 11, {})), (B{0, 1}));
    EXPECT_TRUE(replies_.shutdown_callback_ran());  // the last: the core shuts down
    EXPECT_EQ(replies_.post_function(), &post_nowhere);
    // Accepted and freed, not delivered, and no warning: the UI has gone.
    const std::int64_t port = call(bridge, 11, {});
    EXPECT_FALSE(Inbox::get().wait(port, std::chrono::milliseconds(100)));
    std::lock_guard lock(warnings_mutex_);
    EXPECT_TRUE(warnings_.empty());
}

TEST_F(BridgeTest, WithoutAStoredPostFunctionRepliesAreDroppedWithAWarning) {
    ReplyPath silent([this](std::string_view w) {
        std::lock_guard lock(warnings_mutex_);
        warnings_.emplace_back(w);
    });
    {
        Bridge bridge(ApiTable{}, silent, 1);
        bridge.dispatch(fn::can_undo, 77, call_buffer_new(0), 0, 0);  // no body: a panic reply, dropped
    }  // the pool runs what is queued before it stops
    std::lock_guard lock(warnings_mutex_);
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_EQ(warnings_[0], "reply of can_undo to port 77 not delivered: no post function is stored");
}

// Takes a reply without copying it: checks the pixels in place, notes the address, releases.
struct FrameReceiver {
    static inline const std::vector<std::uint8_t>* expected = nullptr;
    static inline std::atomic<const std::uint8_t*> address{nullptr};
    static inline std::atomic<bool> pixels_equal{false};
    static inline std::binary_semaphore done{0};

    static bool post(std::int64_t, const CorlithReplyMessage* m) {
        address = m->data;
        pixels_equal = m->length == static_cast<std::int64_t>(14 + expected->size()) &&
                       std::memcmp(m->data + 14, expected->data(), expected->size()) == 0;
        m->release(m->data, m->length, m->release_context);
        done.release();
        return true;
    }
};

TEST_F(BridgeTest, APreviewFrameCrossesWithOneCopyIntoTheReplyHandedOverAsIs) {
    constexpr std::uint32_t w = 1920, h = 1440;
    constexpr std::size_t frame_bytes = std::size_t{w} * h * 4;
    // The frame as the preview slot holds it: shared, not copied by the slot.
    auto frame = std::make_shared<std::vector<std::uint8_t>>(frame_bytes);
    for (std::size_t i = 0; i < frame_bytes; ++i) (*frame)[i] = static_cast<std::uint8_t>(i * 7);
    ApiTable t;
    t.get_preview_rgba = [frame]() -> ApiResult<std::optional<PreviewRgba>> {
        return PreviewRgba{w, h, Bytes::shared(frame, frame->data(), frame->size())};
    };
    FrameReceiver::expected = frame.get();
    replies_.store_post_function(&FrameReceiver::post);
    Bridge bridge(t, replies_, 4);
    big_size = frame_bytes;
    big_allocations = 0;
    counting = true;
    bridge.dispatch(fn::get_preview_rgba, 1, call_buffer_new(8), 8, 0);
    FrameReceiver::done.acquire();
    counting = false;
    EXPECT_TRUE(FrameReceiver::pixels_equal.load());
    // One frame-sized block was made in the core: the reply, written once; the message carried
    // that very block.
    EXPECT_EQ(big_allocations.load(), 1);
    // (the bytes handed over start just after the block's small size header)
    const auto offset = reinterpret_cast<std::uintptr_t>(FrameReceiver::address.load()) -
                        reinterpret_cast<std::uintptr_t>(last_big.load());
    EXPECT_LE(offset, 64u);
    // The pixels after the reply's 14-byte head lie on a 16-byte boundary, where the UI's image
    // can read them in place.
    EXPECT_EQ((reinterpret_cast<std::uintptr_t>(FrameReceiver::address.load()) + 14) % 16, 0u);
}

}  // namespace
