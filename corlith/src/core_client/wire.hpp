// The bridge byte format on the UI side: call arguments written straight into a buffer that the
// core allocated, and replies read strictly. Little-endian, no padding; texts, byte lists and lists
// carry an int32 count; an option is a presence byte and the value.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "core_client/bridge_interface.hpp"

namespace corlith::core_client {

// The core's allocator, as the call writer uses it.
struct BufferFunctions {
    VecNewFn vecNew = nullptr;
    VecResizeFn vecResize = nullptr;
};

// Writes one call's arguments. Every call starts with an 8-byte buffer from the core. Before a
// write of n bytes at position p with capacity c the buffer grows to max(2c, p + n) when p + n >= c,
// so a write that would fill it exactly grows it first; a single byte grows it to 2c only when
// p == c.
class CallWriter {
public:
    static constexpr std::int32_t kInitialCapacity = 8;

    explicit CallWriter(BufferFunctions f);
    CallWriter(const CallWriter&) = delete;
    CallWriter& operator=(const CallWriter&) = delete;
    ~CallWriter();

    void u8(std::uint8_t v);
    void boolean(bool v) { u8(v ? 1 : 0); }
    void i32(std::int32_t v);
    void u32(std::uint32_t v);
    void u64(std::uint64_t v);
    // UTF-8 of the text; an unpaired surrogate is written as U+FFFD.
    void text(QStringView s);
    void optionalText(const std::optional<QString>& s);
    void optionalU64(const std::optional<std::uint64_t>& v);
    void listU64(std::span<const std::uint64_t> v);

    // False when the core could not allocate or grow the buffer, or an argument is too large for
    // the format; nothing may be sent then.
    bool ok() const { return ok_; }

    struct Handover {
        std::uint8_t* buffer;
        std::int32_t bufferLength;  // the capacity
        std::int32_t dataLength;    // the bytes written
    };
    // Gives the buffer up (to be sent, or freed after a failure); the writer forgets it.
    Handover handOver();

private:
    std::uint8_t* room(std::int64_t n);
    std::uint8_t* roomForByte();

    BufferFunctions f_;
    std::uint8_t* buf_ = nullptr;
    std::int32_t capacity_ = 0;
    std::int32_t pos_ = 0;
    bool ok_ = true;
};

// Reads one reply. Every read checks that its bytes are there; a count larger than the remaining
// bytes can hold fails before anything is reserved. The first failure is kept.
class ReplyReader {
public:
    // `owner` keeps `bytes` alive: with one, sharedBytes views the reply instead of copying it.
    explicit ReplyReader(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> owner = nullptr)
        : p_(bytes.data()), end_(bytes.data() + bytes.size()), owner_(std::move(owner)) {}

    bool u8(std::uint8_t& v);
    bool boolean(bool& v);
    bool i32(std::int32_t& v);
    bool u32(std::uint32_t& v);
    bool u64(std::uint64_t& v);
    bool f32(double& v);  // widened exactly
    bool f64(double& v);
    bool text(QString& v);  // strict UTF-8
    bool bytes(QByteArray& v);
    // Bytes as a shared array: a view of the reply that holds its owner when the reader has one (a
    // preview is megabytes, and copying them stalls the UI thread), else a copy. A QByteArray copied
    // out of a view shares its bytes without holding them: copy only while the pointer is held.
    bool sharedBytes(std::shared_ptr<const QByteArray>& v);
    // A list's item count; `minItemSize` is the fewest bytes one item takes.
    bool count(std::int32_t& n, std::size_t minItemSize);
    // A value that may be absent: a presence byte, then the value as `read` reads it (text, bytes…);
    // `v` is left as it was when the value is absent.
    template <class T>
    bool optional(std::optional<T>& v, bool (ReplyReader::*read)(T&)) {
        std::uint8_t present;
        if (!u8(present)) return false;
        if (present == 0) return true;
        T value;
        if (!(this->*read)(value)) return false;
        v = std::move(value);
        return true;
    }

    bool failed() const { return !error_.isEmpty(); }
    const QString& error() const { return error_; }
    bool fail(const QString& message);

private:
    bool take(std::size_t n, const std::uint8_t*& at);

    const std::uint8_t* p_;
    const std::uint8_t* end_;
    std::shared_ptr<const void> owner_;
    QString error_;
};

// Byte length of the UTF-8 form that CallWriter::text writes.
std::size_t utf8Length(QStringView s);

}  // namespace corlith::core_client
