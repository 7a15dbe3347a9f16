#include "bridge/reply_writer.hpp"

#include <algorithm>
#include <cstring>
#include <array>
#include <cstdint>
#include <mutex>
#include <new>

#include "domain/text/utf8.hpp"

namespace corlith::bridge {

namespace {

// Each buffer carries its size in front of the bytes handed out, so a release needs no length
// from the receiver. The header is two bytes longer than the size, so that the bytes handed out
// start 2 bytes past a 16-byte boundary: the pixel arrays of preview and picture replies, after
// their 14-byte head (code, presence, width, height, count), then lie on one, as image code wants
// its rows.
constexpr std::size_t kHeader = 18;
// Replies of a megabyte or more are frames of pixels that come again and again at the same sizes
// (the previews while a slider moves, the picture of each open): a few freed ones are kept for
// the next reply of the same size, so that each frame does not fault in fresh pages.
constexpr std::size_t kKeepFrom = std::size_t{1} << 20;

struct KeptBuffers {
    std::mutex lock;
    std::array<std::uint8_t*, 4> blocks{};  // each as allocated, header first
};

KeptBuffers& kept() {
    static auto* buffers = new KeptBuffers;  // never destroyed: replies are released until exit
    return *buffers;
}

std::size_t size_of(const std::uint8_t* block) {
    std::size_t n = 0;
    std::memcpy(&n, block, sizeof n);
    return n;
}

std::uint8_t* allocate(std::size_t n) {
    if (n >= kKeepFrom) {
        KeptBuffers& k = kept();
        const std::lock_guard hold(k.lock);
        for (std::uint8_t*& block : k.blocks) {
            if (block != nullptr && size_of(block) == n) return std::exchange(block, nullptr) + kHeader;
        }
    }
    if (n > SIZE_MAX - kHeader) throw std::bad_alloc();
    auto* block = static_cast<std::uint8_t*>(::operator new(n + kHeader));
    std::memcpy(block, &n, sizeof n);
    return block + kHeader;
}

}  // namespace

void release_reply_bytes(std::uint8_t* data) noexcept {
    if (data == nullptr) return;
    std::uint8_t* const block = data - kHeader;
    if (size_of(block) >= kKeepFrom) {
        KeptBuffers& k = kept();
        const std::lock_guard hold(k.lock);
        for (std::uint8_t*& slot : k.blocks) {
            if (slot == nullptr) {
                slot = block;
                return;
            }
        }
        // Full: the first kept buffer gives way.
        ::operator delete(std::exchange(k.blocks.front(), nullptr));
        std::rotate(k.blocks.begin(), k.blocks.begin() + 1, k.blocks.end());
        k.blocks.back() = block;
        return;
    }
    ::operator delete(block);
}

void ReplyEnvelope::reset() {
    release_reply_bytes(data_);
    data_ = nullptr;
    size_ = 0;
}

ReplyWriter::ReplyWriter(std::size_t capacity) : data_(allocate(std::max<std::size_t>(capacity, 1))), capacity_(std::max<std::size_t>(capacity, 1)) {}

ReplyWriter::ReplyWriter(ReplyWriter&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)), capacity_(std::exchange(o.capacity_, 0)) {}

ReplyWriter::~ReplyWriter() { release_reply_bytes(data_); }

void ReplyWriter::reserve_more(std::size_t n) {
    if (capacity_ - size_ >= n) return;
    const std::size_t cap = std::max(capacity_ * 2, size_ + n);
    std::uint8_t* grown = allocate(cap);
    if (size_ != 0) std::memcpy(grown, data_, size_);
    release_reply_bytes(data_);
    data_ = grown;
    capacity_ = cap;
}

void ReplyWriter::write_code(ReplyCode code) { write(static_cast<std::uint8_t>(code)); }

void ReplyWriter::write_text(std::string_view text) {
    const std::size_t n = 4 + text.size();
    format::checked_count(text.size());
    reserve_more(n);
    WireEncoder e(data_ + size_);
    e.put(static_cast<std::uint32_t>(text.size()));
    if (!text.empty()) std::memcpy(data_ + size_ + 4, text.data(), text.size());
    size_ += n;
}

ReplyEnvelope ReplyWriter::finish() && {
    if (capacity_ != size_) {
        // Writers that size the reply up front never get here; a reply grown piece by piece is
        // small, so the trimming copy is too.
        std::uint8_t* exact = allocate(size_);
        std::memcpy(exact, data_, size_);
        release_reply_bytes(data_);
        data_ = exact;
        capacity_ = size_;
    }
    ReplyEnvelope env(std::exchange(data_, nullptr), size_);
    size_ = capacity_ = 0;
    return env;
}

ReplyEnvelope unit_reply() {
    ReplyWriter w(1);
    w.write_code(ReplyCode::Success);
    return std::move(w).finish();
}

ReplyEnvelope text_reply(ReplyCode code, std::string_view text) {
    std::string repaired;
    if (!corlith::text::is_valid_utf8(text)) {
        repaired = corlith::text::repair_utf8(text);
        text = repaired;
    }
    ReplyWriter w(5 + text.size());
    w.write_code(code);
    w.write_text(text);
    return std::move(w).finish();
}

}  // namespace corlith::bridge
