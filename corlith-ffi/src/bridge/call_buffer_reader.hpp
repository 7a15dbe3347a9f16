// Call buffers: the byte blocks the UI gets from the core's allocator, fills with a call's
// arguments and hands back with the call; and `CallBufferReader`, which reads them strictly and
// frees them.
#pragma once

#include <cstdint>
#include <expected>

#include "bridge/bridge_call_format.hpp"

namespace corlith::bridge {

// A zero-filled block of `length` bytes; length 0 gives a valid address. Null for a negative
// length or when memory runs out.
std::uint8_t* call_buffer_new(std::int32_t length) noexcept;
// The block grown (new bytes zero) or shrunk, content kept up to the smaller length. Null for a
// negative length or when memory runs out; the old block then stays as it was.
std::uint8_t* call_buffer_resize(std::uint8_t* block, std::int32_t old_length, std::int32_t new_length) noexcept;
void call_buffer_free(std::uint8_t* block) noexcept;

// Made over a call buffer (address, buffer length, data length) at position 0, it owns the buffer
// and frees it at the end check, when a read fails, or when it goes out of scope. Reads are
// bounded by the buffer length; only the end check looks at the data length.
class CallBufferReader {
public:
    CallBufferReader(std::uint8_t* address, std::int32_t buffer_length, std::int32_t data_length) noexcept
        : address_(address), data_length_(data_length), wire_(address, buffer_length) {}
    ~CallBufferReader() { release(); }
    CallBufferReader(const CallBufferReader&) = delete;
    CallBufferReader& operator=(const CallBufferReader&) = delete;

    template <class T>
    [[nodiscard]] std::expected<T, ReadError> read() {
        auto v = wire_.read<T>();
        if (!v) release();
        return v;
    }

    // After the buffer is released every read fails (the reader is empty).

    // The position must equal the data length (taken as a signed number): bytes left over, or
    // reads that ran into the unwritten part of the buffer, fail the call. Frees the buffer.
    [[nodiscard]] std::expected<void, ReadError> end_check() {
        const std::int64_t pos = wire_.position();
        release();
        if (pos != static_cast<std::int64_t>(data_length_))
            return std::unexpected(ReadError{ReadError::Kind::EndCheck, pos, 0, data_length_});
        return {};
    }

    std::int64_t position() const { return wire_.position(); }
    bool holds_buffer() const { return address_ != nullptr; }

private:
    void release() noexcept {
        if (address_ != nullptr) call_buffer_free(address_);
        address_ = nullptr;
        wire_ = WireReader(nullptr, 0);
    }

    std::uint8_t* address_;
    std::int32_t data_length_;
    WireReader wire_;
};

}  // namespace corlith::bridge
