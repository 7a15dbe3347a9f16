/*
 * Encodes call arguments into a buffer from the core's allocator and decodes replies, both with
 * little-endian numbers and length-prefixed UTF-8 text. CallWriter reserves space through room or
 * roomForByte and, after a failure, ignores further writes, so a caller can write all arguments
 * and check once. handOver then passes the buffer on. ReplyReader moves through the reply with
 * take, which checks the remaining length, and keeps the first error.
 */
#include "core_client/wire.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>
#include <utility>

#include "domain/text/utf8.hpp"

namespace corlith::core_client {

namespace {

// Lowest byte first, whatever the host's byte order: 0x01020304 with width 4 becomes 04 03 02 01.
void putLe(std::uint8_t* at, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t getLe(const std::uint8_t* at, int width) {
    std::uint64_t v = 0;
    // Widened before the shift, since bytes from the fifth on move by 32 bits or more, too far for
    // an int.
    for (int i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(at[i]) << (8 * i);
    return v;
}

}  // namespace

// Must agree with the encoding in CallWriter::text, which reserves exactly this many bytes and
// writes without further checks. For "é€😀", four UTF-16 units, the result is 2 + 3 + 4 = 9.
std::size_t utf8Length(QStringView s) {
    std::size_t n = 0;
    const qsizetype size = s.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = s[i].unicode();
        if (c < 0x80) {
            n += 1;
        } else if (c < 0x800) {
            n += 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(s[i + 1].unicode())) {
            n += 4;
            ++i;
        } else {
            n += 3;  // also a lone surrogate, written as U+FFFD
        }
    }
    return n;
}

// A missing allocator function or a null buffer puts the writer into the failed state from the
// start.
CallWriter::CallWriter(BufferFunctions f) : f_(f) {
    buf_ = f_.vecNew ? f_.vecNew(kInitialCapacity) : nullptr;
    if (buf_ == nullptr) {
        ok_ = false;
        return;
    }
    capacity_ = kInitialCapacity;
}

CallWriter::~CallWriter() = default;

// Reserves n bytes and returns where they start, or null after a failure. The pointer holds until
// the next write, which may move the buffer.
std::uint8_t* CallWriter::room(std::int64_t n) {
    if (!ok_) return nullptr;
    const std::int64_t p = pos_;
    const std::int64_t c = capacity_;
    // Grows even when the write would exactly fill the buffer: at capacity 32 and position 28,
    // four bytes give 32 >= 32 and a new capacity of max(64, 32) = 64. The sums are 64-bit, so
    // doubling 1073741824 is caught as too large for int32 instead of overflowing.
    if (p + n >= c) {
        const std::int64_t grown = std::max(2 * c, p + n);
        if (grown > INT32_MAX) {
            ok_ = false;
            return nullptr;
        }
        std::uint8_t* next = f_.vecResize(buf_, capacity_, static_cast<std::int32_t>(grown));
        if (next == nullptr) {
            ok_ = false;
            return nullptr;
        }
        buf_ = next;
        capacity_ = static_cast<std::int32_t>(grown);
    }
    std::uint8_t* at = buf_ + pos_;
    pos_ += static_cast<std::int32_t>(n);
    return at;
}

// Differs from room(1) in when it grows: the last free byte is used first, and the buffer doubles
// once it is completely full.
std::uint8_t* CallWriter::roomForByte() {
    if (!ok_) return nullptr;
    if (pos_ == capacity_) {
        const std::int64_t grown = 2 * static_cast<std::int64_t>(capacity_);
        std::uint8_t* next = grown > INT32_MAX ? nullptr : f_.vecResize(buf_, capacity_, static_cast<std::int32_t>(grown));
        if (next == nullptr) {
            ok_ = false;
            return nullptr;
        }
        buf_ = next;
        capacity_ = static_cast<std::int32_t>(grown);
    }
    return buf_ + pos_++;
}

void CallWriter::u8(std::uint8_t v) {
    if (std::uint8_t* at = roomForByte()) *at = v;
}

void CallWriter::i32(std::int32_t v) {
    if (std::uint8_t* at = room(4)) putLe(at, static_cast<std::uint32_t>(v), 4);
}

void CallWriter::u32(std::uint32_t v) {
    if (std::uint8_t* at = room(4)) putLe(at, v, 4);
}

void CallWriter::u64(std::uint64_t v) {
    if (std::uint8_t* at = room(8)) putLe(at, v, 8);
}

void CallWriter::text(QStringView s) {
    const std::size_t n = utf8Length(s);
    if (n > static_cast<std::size_t>(INT32_MAX)) {
        ok_ = false;
        return;
    }
    // The prefix counts UTF-8 bytes, not characters. It is written before room is called for the
    // text, because this write can itself move the buffer.
    i32(static_cast<std::int32_t>(n));
    std::uint8_t* at = room(static_cast<std::int64_t>(n));
    if (at == nullptr) return;
    const qsizetype size = s.size();
    for (qsizetype i = 0; i < size; ++i) {
        char32_t c = s[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(s[i + 1].unicode())) {
            c = QChar::surrogateToUcs4(static_cast<char16_t>(c), s[i + 1].unicode());
            // Skips the low half of the pair, which is already part of c.
            ++i;
        } else if (QChar::isSurrogate(c)) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            *at++ = static_cast<std::uint8_t>(c);
        } else if (c < 0x800) {
            *at++ = static_cast<std::uint8_t>(0xC0 | (c >> 6));
            *at++ = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *at++ = static_cast<std::uint8_t>(0xE0 | (c >> 12));
            *at++ = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
            *at++ = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
        } else {
            *at++ = static_cast<std::uint8_t>(0xF0 | (c >> 18));
            *at++ = static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F));
            *at++ = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
            *at++ = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
        }
    }
}

// An absent value is the single byte 0; a present one is the byte 1 followed by the text.
void CallWriter::optionalText(const std::optional<QString>& s) {
    u8(s ? 1 : 0);
    if (s) text(*s);
}

void CallWriter::optionalU64(const std::optional<std::uint64_t>& v) {
    u8(v ? 1 : 0);
    if (v) u64(*v);
}

// Three ids take 4 + 3 * 8 = 28 bytes.
void CallWriter::listU64(std::span<const std::uint64_t> v) {
    if (v.size() > static_cast<std::size_t>(INT32_MAX)) {
        ok_ = false;
        return;
    }
    i32(static_cast<std::int32_t>(v.size()));
    for (std::uint64_t x : v) u64(x);
}

// Ownership of the buffer passes to the receiver, and the writer forgets it. ok_ keeps its value,
// so an earlier failure is not erased by the handover.
CallWriter::Handover CallWriter::handOver() {
    Handover h{buf_, capacity_, pos_};
    buf_ = nullptr;
    capacity_ = 0;
    pos_ = 0;
    return h;
}

// Keeps the first message, which names the original cause, and returns false so that callers can
// return it directly.
bool ReplyReader::fail(const QString& message) {
    if (error_.isEmpty()) error_ = message;
    return false;
}

bool ReplyReader::take(std::size_t n, const std::uint8_t*& at) {
    if (failed()) return false;
    // Compares lengths instead of advancing p_ first, so no pointer beyond the end is formed; on
    // failure the position stays put.
    if (static_cast<std::size_t>(end_ - p_) < n) return fail(QStringLiteral("reply ends before its result"));
    at = p_;
    p_ += n;
    return true;
}

bool ReplyReader::u8(std::uint8_t& v) {
    const std::uint8_t* at;
    if (!take(1, at)) return false;
    v = *at;
    return true;
}

bool ReplyReader::boolean(bool& v) {
    std::uint8_t b;
    if (!u8(b)) return false;
    v = b != 0;
    return true;
}

bool ReplyReader::i32(std::int32_t& v) {
    const std::uint8_t* at;
    if (!take(4, at)) return false;
    v = static_cast<std::int32_t>(static_cast<std::uint32_t>(getLe(at, 4)));
    return true;
}

bool ReplyReader::u32(std::uint32_t& v) {
    const std::uint8_t* at;
    if (!take(4, at)) return false;
    v = static_cast<std::uint32_t>(getLe(at, 4));
    return true;
}

bool ReplyReader::u64(std::uint64_t& v) {
    const std::uint8_t* at;
    if (!take(8, at)) return false;
    v = getLe(at, 8);
    return true;
}

// Copies the bit pattern into a float, then widens it without loss: the bytes 00 00 00 3F give
// 0.5.
bool ReplyReader::f32(double& v) {
    std::uint32_t bits;
    if (!u32(bits)) return false;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    v = f;
    return true;
}

bool ReplyReader::f64(double& v) {
    std::uint64_t bits;
    if (!u64(bits)) return false;
    std::memcpy(&v, &bits, sizeof v);
    return true;
}

// Checks a count before anyone allocates for it. With 100 bytes left and items of at least 46
// bytes, 100 / 46 allows 2, so a count of 3 fails. Dividing avoids the overflow a multiplication
// could have, and the max guards against a zero size.
bool ReplyReader::count(std::int32_t& n, std::size_t minItemSize) {
    if (!i32(n)) return false;
    if (n < 0) return fail(QStringLiteral("negative count in reply"));
    if (static_cast<std::size_t>(end_ - p_) / std::max<std::size_t>(minItemSize, 1) < static_cast<std::size_t>(n))
        return fail(QStringLiteral("reply ends before its result"));
    return true;
}

bool ReplyReader::text(QString& v) {
    std::int32_t n;
    const std::uint8_t* at;
    if (!count(n, 1) || !take(static_cast<std::size_t>(n), at)) return false;
    const std::string_view bytes(reinterpret_cast<const char*>(at), static_cast<std::size_t>(n));
    // Checked first because QString::fromUtf8 would silently replace bad sequences.
    if (!text::is_valid_utf8(bytes)) return fail(QStringLiteral("reply text is not valid UTF-8"));
    v = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return true;
}

// Copies the data, so the result does not depend on the reply's lifetime.
bool ReplyReader::bytes(QByteArray& v) {
    std::int32_t n;
    const std::uint8_t* at;
    if (!count(n, 1) || !take(static_cast<std::size_t>(n), at)) return false;
    v = QByteArray(reinterpret_cast<const char*>(at), n);
    return true;
}

bool ReplyReader::sharedBytes(std::shared_ptr<const QByteArray>& v) {
    std::int32_t n;
    const std::uint8_t* at;
    if (!count(n, 1) || !take(static_cast<std::size_t>(n), at)) return false;
    const char* data = reinterpret_cast<const char*>(at);
    if (!owner_) {
        v = std::make_shared<const QByteArray>(data, n);
        return true;
    }
    // With an owner, the array is a view into the reply and nothing is copied. The deleter holds
    // the owner, keeping the bytes alive as long as this pointer or a copy of it. A QByteArray
    // copied out of the pointer does not hold the owner.
    v = std::shared_ptr<const QByteArray>(new QByteArray(QByteArray::fromRawData(data, n)),
                                          [owner = owner_](const QByteArray* view) { delete view; });
    return true;
}

}  // namespace corlith::core_client
