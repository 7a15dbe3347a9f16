// `ReplyWriter` and `ReplyEnvelope`: one reply, its code byte and then its payload, written once
// into one buffer that is handed to the UI without a further copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "bridge/bridge_call_format.hpp"

namespace corlith::bridge {

enum class ReplyCode : std::uint8_t {
    Success = 0,      // the result in its wire type
    Error = 1,        // the function's error text
    EndOfStream = 2,  // nothing; never sent by this API
    Panic = 3,        // the text of an unexpected failure
};

// The finished reply: owns its bytes until they are handed over with release(). The bytes come
// from ::operator new and go back through release_reply_bytes().
class ReplyEnvelope {
public:
    ReplyEnvelope() = default;
    ReplyEnvelope(std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    ReplyEnvelope(ReplyEnvelope&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
    ReplyEnvelope& operator=(ReplyEnvelope&& o) noexcept {
        if (this != &o) {
            reset();
            data_ = std::exchange(o.data_, nullptr);
            size_ = std::exchange(o.size_, 0);
        }
        return *this;
    }
    ReplyEnvelope(const ReplyEnvelope&) = delete;
    ReplyEnvelope& operator=(const ReplyEnvelope&) = delete;
    ~ReplyEnvelope() { reset(); }

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

    // Gives up ownership: the caller frees the bytes with release_reply_bytes().
    std::uint8_t* release() {
        size_ = 0;
        return std::exchange(data_, nullptr);
    }

private:
    void reset();

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

void release_reply_bytes(std::uint8_t* data) noexcept;

// An empty growable byte vector: write the reply code, then the values. Sized up front with the
// exact reply length (as reply() does) it never moves its bytes, and finish() has nothing to trim.
class ReplyWriter {
public:
    explicit ReplyWriter(std::size_t capacity = 16);
    ReplyWriter(ReplyWriter&&) noexcept;
    ReplyWriter& operator=(ReplyWriter&&) = delete;
    ~ReplyWriter();

    void write_code(ReplyCode code);
    template <class T>
    void write(const T& value) {
        const std::size_t n = wire_size(value);
        reserve_more(n);
        WireEncoder(data_ + size_).put(value);
        size_ += n;
    }
    void write_text(std::string_view text);

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }

    // The reply envelope, trimmed to its exact length.
    ReplyEnvelope finish() &&;

private:
    void reserve_more(std::size_t n);

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// The writer family of every payload shape: the code byte, then the value. The buffer is sized
// exactly before anything is written, so even a frame of pixels is copied once, into the reply.
template <class T>
ReplyEnvelope reply(ReplyCode code, const T& value) {
    ReplyWriter w(1 + wire_size(value));
    w.write_code(code);
    w.write(value);
    return std::move(w).finish();
}

// A success without a value (unit): the single byte 0.
ReplyEnvelope unit_reply();
// Code 1 or 3 followed by the text. The UI reads texts strictly, so a message that is not valid
// UTF-8 (an exception's text naming a file, say) is sent with each bad sequence as U+FFFD.
ReplyEnvelope text_reply(ReplyCode code, std::string_view text);

}  // namespace corlith::bridge
