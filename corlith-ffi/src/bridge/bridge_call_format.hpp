// `BridgeCallFormat`: the byte encoding of call arguments and replies. No header, no tags, no
// padding; values back to back in declaration order; numbers little-endian; texts, byte lists and
// lists as an int32 count followed by their elements; options as a presence byte and the value.
//
// The reading side is strict: every read checks that its bytes are there before it touches or
// allocates anything, a count larger than the remaining bytes can hold fails like a short read, and
// texts must be valid UTF-8.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "bridge/wire_types.hpp"
#include "domain/text/utf8.hpp"

namespace corlith::bridge {

// Why a buffer could not be read; shown as the text of the panic reply.
struct ReadError {
    enum class Kind : std::uint8_t {
        EndOfData,      // `wanted` bytes at `position`, the buffer holds `limit`
        NegativeCount,  // a count of `wanted` at `position`
        InvalidUtf8,    // the text whose bytes start at `position`
        EndCheck,       // the reads ended at `position`, the data length is `limit`
    };
    Kind kind = Kind::EndOfData;
    std::int64_t position = 0;
    std::int64_t wanted = 0;
    std::int64_t limit = 0;

    // "end of data: 8 bytes wanted at position 3, buffer length 9",
    // "negative count -1 at position 0", "invalid UTF-8 in the text at position 4",
    // "call buffer not read to its end: position 5, data length 6".
    std::string display() const;
    bool operator==(const ReadError&) const = default;
};

namespace format {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
inline constexpr bool is_number = std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::int32_t> ||
                                  std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t> ||
                                  std::is_same_v<T, float> || std::is_same_v<T, double>;

// The fewest bytes a value of T takes on the wire: a list count can never stand for more items
// than the remaining bytes divided by this.
template <class T>
std::int64_t min_wire_size() {
    if constexpr (std::is_same_v<T, bool> || is_number<T>) return static_cast<std::int64_t>(sizeof(T));
    else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Bytes> || IsVector<T>::value) return 4;
    else if constexpr (IsOptional<T>::value) return 1;
    else {
        static_assert(WireRecord<T>, "not a wire type");
        std::int64_t n = 0;
        T probe{};
        wire::for_each_field(probe, [&n]<class F>(F&) { n += min_wire_size<F>(); });
        return n;
    }
}

[[noreturn]] void throw_too_long();

inline std::int32_t checked_count(std::size_t n) {
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) throw_too_long();
    return static_cast<std::int32_t>(n);
}

}  // namespace format

// The exact number of bytes `value` takes on the wire. A text, byte list or list longer than an
// int32 count can say cannot be encoded: std::length_error, which the task's guard answers as a
// panic reply.
template <class T>
std::size_t wire_size(const T& value) {
    using namespace format;
    if constexpr (std::is_same_v<T, bool> || is_number<T>) return sizeof(T);
    else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Bytes>) {
        checked_count(value.size());
        return 4 + value.size();
    } else if constexpr (IsVector<T>::value) {
        checked_count(value.size());
        using Item = typename T::value_type;
        if constexpr (std::is_same_v<Item, bool> || is_number<Item>) return 4 + value.size() * sizeof(Item);
        else {
            std::size_t n = 4;
            for (const Item& item : value) n += wire_size(item);
            return n;
        }
    } else if constexpr (IsOptional<T>::value) {
        return value ? 1 + wire_size(*value) : 1;
    } else {
        static_assert(WireRecord<T>, "not a wire type");
        std::size_t n = 0;
        wire::for_each_field(value, [&n](const auto& field) { n += wire_size(field); });
        return n;
    }
}

// Writes values in the byte format at a cursor into memory that holds wire_size() bytes for them.
class WireEncoder {
public:
    explicit WireEncoder(std::uint8_t* out) : out_(out) {}

    std::uint8_t* cursor() const { return out_; }

    template <class T>
    void put(const T& value) {
        using namespace format;
        if constexpr (std::is_same_v<T, bool>) *out_++ = value ? 1 : 0;
        else if constexpr (std::is_same_v<T, std::uint8_t>) *out_++ = value;
        else if constexpr (std::is_same_v<T, float>) put_le(std::bit_cast<std::uint32_t>(value));
        else if constexpr (std::is_same_v<T, double>) put_le(std::bit_cast<std::uint64_t>(value));
        else if constexpr (is_number<T>) put_le(static_cast<std::make_unsigned_t<T>>(value));
        else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Bytes>) {
            put_le(static_cast<std::uint32_t>(checked_count(value.size())));
            if (!value.empty()) std::memcpy(out_, value.data(), value.size());
            out_ += value.size();
        } else if constexpr (IsVector<T>::value) {
            put_le(static_cast<std::uint32_t>(checked_count(value.size())));
            for (const auto& item : value) put(static_cast<const typename T::value_type&>(item));
        } else if constexpr (IsOptional<T>::value) {
            *out_++ = value ? 1 : 0;
            if (value) put(*value);
        } else {
            static_assert(WireRecord<T>, "not a wire type");
            wire::for_each_field(value, [this](const auto& field) { this->put(field); });
        }
    }

private:
    template <class U>
    void put_le(U v) {
        static_assert(std::is_unsigned_v<U>);
        for (std::size_t i = 0; i < sizeof(U); ++i) *out_++ = static_cast<std::uint8_t>(v >> (8 * i));
    }

    std::uint8_t* out_;
};

// Reads values in the byte format from memory it does not own. Each read advances the position by
// the bytes it took; a failed read leaves the reader where the failure was found.
class WireReader {
public:
    WireReader(const std::uint8_t* data, std::int64_t length)
        : data_(data), length_(data == nullptr || length < 0 ? 0 : length) {}

    std::int64_t position() const { return pos_; }
    std::int64_t length() const { return length_; }
    std::int64_t remaining() const { return length_ - pos_; }

    template <class T>
    [[nodiscard]] std::expected<T, ReadError> read() {
        using namespace format;
        if constexpr (std::is_same_v<T, bool>) {
            auto b = take(1);
            if (!b) return std::unexpected(b.error());
            return **b != 0;
        } else if constexpr (std::is_same_v<T, std::uint8_t>) {
            auto b = take(1);
            if (!b) return std::unexpected(b.error());
            return **b;
        } else if constexpr (std::is_same_v<T, float>) {
            auto v = read<std::uint32_t>();
            if (!v) return std::unexpected(v.error());
            return std::bit_cast<float>(*v);
        } else if constexpr (std::is_same_v<T, double>) {
            auto v = read<std::uint64_t>();
            if (!v) return std::unexpected(v.error());
            return std::bit_cast<double>(*v);
        } else if constexpr (is_number<T>) {
            using U = std::make_unsigned_t<T>;
            auto b = take(sizeof(U));
            if (!b) return std::unexpected(b.error());
            U v = 0;
            for (std::size_t i = 0; i < sizeof(U); ++i) v |= static_cast<U>(static_cast<U>((*b)[i]) << (8 * i));
            return static_cast<T>(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
            const std::int64_t at = pos_;
            auto n = count(1);
            if (!n) return std::unexpected(n.error());
            const std::uint8_t* p = data_ + pos_;
            if (!text::is_valid_utf8({reinterpret_cast<const char*>(p), static_cast<std::size_t>(*n)})) {
                pos_ = at;
                return std::unexpected(ReadError{ReadError::Kind::InvalidUtf8, at + 4, 0, 0});
            }
            pos_ += *n;
            return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(*n));
        } else if constexpr (std::is_same_v<T, Bytes>) {
            auto n = count(1);
            if (!n) return std::unexpected(n.error());
            const std::uint8_t* p = data_ + pos_;
            pos_ += *n;
            return Bytes(std::vector<std::uint8_t>(p, p + *n));
        } else if constexpr (IsVector<T>::value) {
            using Item = typename T::value_type;
            auto n = count(min_wire_size<Item>());
            if (!n) return std::unexpected(n.error());
            T items;
            items.reserve(static_cast<std::size_t>(*n));  // at most remaining() / min size items
            for (std::int64_t i = 0; i < *n; ++i) {
                auto item = read<Item>();
                if (!item) return std::unexpected(item.error());
                items.push_back(std::move(*item));
            }
            return items;
        } else if constexpr (IsOptional<T>::value) {
            auto present = read<bool>();
            if (!present) return std::unexpected(present.error());
            if (!*present) return T{};
            auto v = read<typename T::value_type>();
            if (!v) return std::unexpected(v.error());
            return T{std::move(*v)};
        } else {
            static_assert(WireRecord<T>, "not a wire type");
            T record{};
            std::optional<ReadError> failed;
            wire::for_each_field(record, [&]<class F>(F& field) {
                if (failed) return;
                auto v = read<F>();
                if (!v) failed = v.error();
                else field = std::move(*v);
            });
            if (failed) return std::unexpected(*failed);
            return record;
        }
    }

private:
    [[nodiscard]] std::expected<const std::uint8_t*, ReadError> take(std::int64_t n) {
        if (n > remaining()) return std::unexpected(ReadError{ReadError::Kind::EndOfData, pos_, n, length_});
        const std::uint8_t* p = data_ + pos_;
        pos_ += n;
        return p;
    }

    // An int32 count of items that each take at least `item_size` bytes; the items must fit in
    // what is left. On failure the position is back at the count.
    [[nodiscard]] std::expected<std::int64_t, ReadError> count(std::int64_t item_size) {
        const std::int64_t at = pos_;
        auto n = read<std::int32_t>();
        if (!n) return std::unexpected(n.error());
        if (*n < 0) {
            pos_ = at;
            return std::unexpected(ReadError{ReadError::Kind::NegativeCount, at, *n, 0});
        }
        const std::int64_t bytes = static_cast<std::int64_t>(*n) * item_size;
        if (bytes > remaining()) {
            const ReadError e{ReadError::Kind::EndOfData, pos_, bytes, length_};
            pos_ = at;
            return std::unexpected(e);
        }
        return *n;
    }

    const std::uint8_t* data_;
    std::int64_t length_;
    std::int64_t pos_ = 0;
};

}  // namespace corlith::bridge
