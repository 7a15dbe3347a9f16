// The call table over the real API, in process: a preview of the real session crosses the bridge
// with one full-frame copy in the core, the reply, which is handed to the UI as it was written.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <random>
#include <semaphore>
#include <unistd.h>

#include "api/api.hpp"
#include "api/api_table.hpp"
#include "bridge/bridge.hpp"
#include "bridge/call_buffer_reader.hpp"
#include "corlith_api_ids.hpp"
#include "image_fixtures.hpp"


// Counts the allocations of at least `big_size` bytes while counting is on: each full-frame copy
// needs a block of its own.
namespace {

namespace fn = corlith::api_ids::fn;
std::atomic<bool> counting{false};
std::atomic<std::size_t> big_size{std::numeric_limits<std::size_t>::max()};
std::atomic<int> big_allocations{0};
std::atomic<void*> last_big{nullptr};

void* counted(void* p, std::size_t n) {
    if (p == nullptr) throw std::bad_alloc();
    if (counting.load(std::memory_order_relaxed) && n >= big_size.load(std::memory_order_relaxed)) {
        big_allocations.fetch_add(1);
        last_big.store(p);
    }
    return p;
}
}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) { return counted(std::malloc(n == 0 ? 1 : n), n); }
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, std::align_val_t a) {
    const std::size_t align = static_cast<std::size_t>(a);
    return counted(std::aligned_alloc(align, (n + align - 1) / align * align), n);
}
void* operator new[](std::size_t n, std::align_val_t a) { return ::operator new(n, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

namespace fs = std::filesystem;
using namespace corlith;

// Takes the reply without copying it: checks the pixels in place against the published frame,
// notes the address, releases.
struct FrameReceiver {
    static inline std::span<const std::uint8_t> expected;
    static inline std::atomic<const std::uint8_t*> address{nullptr};
    static inline std::atomic<bool> pixels_equal{false};
    static inline std::binary_semaphore done{0};

    static bool post(std::int64_t, const CorlithReplyMessage* m) {
        address = m->data;
        // 00 01, width and height, the byte count: 14 bytes before the pixels.
        pixels_equal = m->length == static_cast<std::int64_t>(14 + expected.size()) && m->data[0] == 0 &&
                       m->data[1] == 1 && std::memcmp(m->data + 14, expected.data(), expected.size()) == 0;
        m->release(m->data, m->length, m->release_context);
        done.release();
        return true;
    }
};

TEST(ApiTable, APreviewOfTheSessionCrossesWithOneFullFrameCopyHandedOverAsIs) {
    std::random_device rd;
    const fs::path dir = fs::temp_directory_path() / ("velquin-table-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(dir);
    ::setenv("XDG_DATA_HOME", (dir / "share").c_str(), 1);
    constexpr std::uint32_t w = 1920, h = 1440;
    ASSERT_TRUE(velquin::fixtures::write_jpeg(dir / "frame.jpg", velquin::fixtures::gradient(w, h), 90));
    ASSERT_TRUE(api::init_editor((dir / "catalog.db").string()));
    ASSERT_TRUE(api::open_image((dir / "frame.jpg").string()));

    // The frame the preview slot published, read without a copy.
    auto published = api::get_preview_rgba();
    ASSERT_TRUE(published && *published);
    ASSERT_EQ((*published)->width, w);
    ASSERT_EQ((*published)->height, h);
    FrameReceiver::expected = (*published)->rgba.view();

    bridge::ReplyPath replies;
    replies.store_post_function(&FrameReceiver::post);
    bridge::Bridge b(api::api_table(), replies, 4);
    big_size = std::size_t{w} * h * 4;
    big_allocations = 0;
    counting = true;
    b.dispatch(fn::get_preview_rgba, 1, bridge::call_buffer_new(8), 8, 0);
    FrameReceiver::done.acquire();
    counting = false;
    EXPECT_TRUE(FrameReceiver::pixels_equal.load());
    // The API shares the slot's frame and the table passes it on; the reply is written once and
    // the message carries that very block.
    EXPECT_EQ(big_allocations.load(), 1);
    // (the bytes handed over start just after the block's small size header)
    const auto offset = reinterpret_cast<std::uintptr_t>(FrameReceiver::address.load()) -
                        reinterpret_cast<std::uintptr_t>(last_big.load());
    EXPECT_LE(offset, 64u);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
