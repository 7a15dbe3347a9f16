// The readers of the API records that arrive in the bridge byte format: each reads one record's
// fields in the order of the core's writer and makes the record; a missing or bad byte fails the
// read with the reader's message and makes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core_client/wire.hpp"
#include "models/api_records.hpp"

namespace corlith::core_client {

template <class R>
std::optional<R> readRecord(ReplyReader& r);
template <>
std::optional<models::PreviewRgba> readRecord(ReplyReader& r);
template <>
std::optional<models::AiMaskDto> readRecord(ReplyReader& r);
template <>
std::optional<models::PaletteColorDto> readRecord(ReplyReader& r);
template <>
std::optional<models::ItemErrorDto> readRecord(ReplyReader& r);
template <>
std::optional<models::JobStateDto> readRecord(ReplyReader& r);
template <>
std::optional<models::ImportSummaryDto> readRecord(ReplyReader& r);
template <>
std::optional<models::ImportVolumeDto> readRecord(ReplyReader& r);

// Fewest bytes one record takes on the wire: list counts are checked against them.
template <class R>
inline constexpr std::size_t kMinWireSize = 1;
template <>
inline constexpr std::size_t kMinWireSize<models::PaletteColorDto> = 3 + 4 + 8;
template <>
inline constexpr std::size_t kMinWireSize<models::ItemErrorDto> = 4 + 4;
template <>
inline constexpr std::size_t kMinWireSize<models::JobStateDto> = 8 + 4 + 4 + 8 + 8 + 4 + 1 + 4 + 1 + 4;
template <>
inline constexpr std::size_t kMinWireSize<models::ImportVolumeDto> = 4 + 4 + 1;

// A list of records: an int32 count, then the items in order.
template <class R>
std::optional<std::vector<R>> readList(ReplyReader& r) {
    std::int32_t n;
    if (!r.count(n, kMinWireSize<R>)) return std::nullopt;
    std::vector<R> items;
    items.reserve(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        auto item = readRecord<R>(r);
        if (!item) return std::nullopt;
        items.push_back(std::move(*item));
    }
    return items;
}

// An option of a record: a presence byte, then the record.
template <class R>
bool readOptional(ReplyReader& r, std::optional<R>& out) {
    std::uint8_t present;
    if (!r.u8(present)) return false;
    out.reset();
    if (present == 0) return true;
    out = readRecord<R>(r);
    return out.has_value();
}

}  // namespace corlith::core_client
