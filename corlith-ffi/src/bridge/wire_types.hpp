// The C++ types of the bridge byte format's wire types, and the records of the API definition built
// from them. Arguments and results of the API functions are these types.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace corlith::bridge {

// A byte list as a result carries it: either bytes of its own, or a view into a buffer that someone
// else owns and keeps alive through `owner` (a preview frame shared with the preview slot), so a
// result can reach the reply writer without a copy of its pixels.
class Bytes {
public:
    Bytes() = default;
    Bytes(std::vector<std::uint8_t> bytes);  // NOLINT: a vector is a byte list
    // A view of `size` bytes at `data`, valid while `owner` lives.
    static Bytes shared(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size);

    std::span<const std::uint8_t> view() const { return {data_, size_}; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    friend bool operator==(const Bytes& a, const Bytes& b);

private:
    std::shared_ptr<const void> owner_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

namespace wire {

// The names the API definition uses for its wire types.
using uint8 = std::uint8_t;
using int32 = std::int32_t;
using uint32 = std::uint32_t;
using uint64 = std::uint64_t;
using float32 = float;
using float64 = double;
using text = std::string;
using bytes = Bytes;
using unit = void;
template <class T>
using option = std::optional<T>;
template <class T>
using list = std::vector<T>;

#define CORLITH_FIELD(type, name) type name{};
#define CORLITH_WIRE_RECORD(record, fields)                 \
    struct record {                                         \
        fields bool operator==(const record&) const = default; \
    };
#define CORLITH_CALL(...)
#include "bridge/api_definition.def"
#undef CORLITH_CALL
#undef CORLITH_WIRE_RECORD
#undef CORLITH_FIELD

// Calls `f` on each field of a record in wire order.
#define CORLITH_FIELD(type, name) f(r.name);
#define CORLITH_WIRE_RECORD(record, fields)     \
    template <class R, class F>                 \
        requires std::same_as<std::remove_const_t<R>, record> \
    void for_each_field(R& r, F&& f) {          \
        fields                                  \
    }
#define CORLITH_CALL(...)
#include "bridge/api_definition.def"
#undef CORLITH_CALL
#undef CORLITH_WIRE_RECORD
#undef CORLITH_FIELD

}  // namespace wire

using wire::AiMaskDto;
using wire::ImportSummaryDto;
using wire::ImportVolumeDto;
using wire::ItemErrorDto;
using wire::JobStateDto;
using wire::PaletteColorDto;
using wire::PreviewRgba;

// A type is a record of the API definition when for_each_field takes it.
template <class T>
concept WireRecord = requires(T& r) { wire::for_each_field(r, [](auto&) {}); };

}  // namespace corlith::bridge
