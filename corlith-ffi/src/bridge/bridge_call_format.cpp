/*
 * Holds the parts of the byte format that need no template: the text of a read error, the
 * ownership and comparison of byte lists, and the throw for values too long to count. A byte list
 * keeps a shared owner beside a plain pointer and size, so its memory can come from a vector or
 * from any other object.
 */
#include "bridge/bridge_call_format.hpp"

#include <charconv>

namespace corlith::bridge {

namespace {

void append_number(std::string& out, std::int64_t v) {
    // The longest int64 text, -9223372036854775808, has 20 characters, so the conversion always
    // fits.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

}  // namespace

std::string ReadError::display() const {
    std::string s;
    switch (kind) {
        case Kind::EndOfData:
            s = "end of data: ";
            append_number(s, wanted);
            s += wanted == 1 ? " byte wanted at position " : " bytes wanted at position ";
            append_number(s, position);
            s += ", buffer length ";
            append_number(s, limit);
            break;
        case Kind::NegativeCount:
            s = "negative count ";
            append_number(s, wanted);
            s += " at position ";
            append_number(s, position);
            break;
        case Kind::InvalidUtf8:
            s = "invalid UTF-8 in the text at position ";
            append_number(s, position);
            break;
        case Kind::EndCheck:
            s = "call buffer not read to its end: position ";
            append_number(s, position);
            s += ", data length ";
            append_number(s, limit);
            break;
    }
    return s;
}

Bytes::Bytes(std::vector<std::uint8_t> bytes) {
    if (bytes.empty()) return;
    // The pointer is taken from the vector in its final place, and before owned is moved from and
    // becomes null.
    auto owned = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    data_ = owned->data();
    size_ = owned->size();
    owner_ = std::move(owned);
}

Bytes Bytes::shared(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size) {
    Bytes b;
    b.owner_ = std::move(owner);
    // An empty list has a null pointer whatever address came in, but still keeps its owner.
    b.data_ = size == 0 ? nullptr : data;
    b.size_ = size;
    return b;
}

bool operator==(const Bytes& a, const Bytes& b) {
    // The size test keeps null pointers of empty lists away from memcmp.
    return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_) == 0);
}

namespace format {

void throw_too_long() {
    throw std::length_error("a text, byte list or list longer than 2147483647 elements cannot be sent");
}

}  // namespace format

}  // namespace corlith::bridge
