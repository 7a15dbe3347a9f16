// The API results that arrive in the bridge byte format rather than as JSON: immutable values made
// by their readers. Unsigned 64-bit wire values are held whole as `std::uint64_t`. Equality compares
// every field by value, except the byte arrays and lists, which compare by identity: two records
// read from two replies are equal only when they hold neither. The hash is the exclusive or of the
// field hashes (identity for arrays and lists), so equal records hash alike.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core_client/wire.hpp"

namespace corlith::models {

using core_client::ReplyReader;
using SharedBytes = std::shared_ptr<const QByteArray>;

class PreviewRgba {
public:
    static std::optional<PreviewRgba> read(ReplyReader& r);
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    const SharedBytes& rgba() const { return rgba_; }
    bool operator==(const PreviewRgba& o) const;
    std::size_t hash() const;

private:
    PreviewRgba() = default;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    SharedBytes rgba_;
};

class AiMaskDto {
public:
    static std::optional<AiMaskDto> read(ReplyReader& r);
    const QString& maskId() const { return maskId_; }
    const QString& label() const { return label_; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    const SharedBytes& mask() const { return mask_; }
    bool operator==(const AiMaskDto& o) const;
    std::size_t hash() const;

private:
    AiMaskDto() = default;
    QString maskId_;
    QString label_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    SharedBytes mask_;
};

class PaletteColorDto {
public:
    static std::optional<PaletteColorDto> read(ReplyReader& r);
    std::uint8_t r() const { return r_; }
    std::uint8_t g() const { return g_; }
    std::uint8_t b() const { return b_; }
    const QString& hex() const { return hex_; }
    double share() const { return share_; }
    bool operator==(const PaletteColorDto& o) const;
    std::size_t hash() const;

private:
    PaletteColorDto() = default;
    std::uint8_t r_ = 0;
    std::uint8_t g_ = 0;
    std::uint8_t b_ = 0;
    QString hex_;
    double share_ = 0;
};

class ItemErrorDto {
public:
    static std::optional<ItemErrorDto> read(ReplyReader& r);
    const QString& itemId() const { return itemId_; }
    const QString& message() const { return message_; }
    bool operator==(const ItemErrorDto& o) const;
    std::size_t hash() const;

private:
    ItemErrorDto() = default;
    QString itemId_;
    QString message_;
};

using ItemErrorList = std::shared_ptr<const std::vector<ItemErrorDto>>;

class JobStateDto {
public:
    static std::optional<JobStateDto> read(ReplyReader& r);
    std::uint64_t jobId() const { return jobId_; }
    const QString& kind() const { return kind_; }
    const QString& state() const { return state_; }
    std::uint64_t completed() const { return completed_; }
    std::uint64_t total() const { return total_; }
    double progress() const { return progress_; }
    const std::optional<QString>& message() const { return message_; }
    std::uint32_t attempts() const { return attempts_; }
    bool retryable() const { return retryable_; }
    const ItemErrorList& itemErrors() const { return itemErrors_; }
    bool operator==(const JobStateDto& o) const;
    std::size_t hash() const;

private:
    JobStateDto() = default;
    std::uint64_t jobId_ = 0;
    QString kind_;
    QString state_;
    std::uint64_t completed_ = 0;
    std::uint64_t total_ = 0;
    double progress_ = 0;
    std::optional<QString> message_;
    std::uint32_t attempts_ = 0;
    bool retryable_ = false;
    ItemErrorList itemErrors_;
};

class ImportSummaryDto {
public:
    static std::optional<ImportSummaryDto> read(ReplyReader& r);
    std::uint64_t imported() const { return imported_; }
    std::uint64_t skipped() const { return skipped_; }
    std::uint64_t failed() const { return failed_; }
    bool cancelled() const { return cancelled_; }
    std::uint64_t cataloged() const { return cataloged_; }
    bool verifiedFromDestination() const { return verifiedFromDestination_; }
    bool operator==(const ImportSummaryDto& o) const;
    std::size_t hash() const;

private:
    ImportSummaryDto() = default;
    std::uint64_t imported_ = 0;
    std::uint64_t skipped_ = 0;
    std::uint64_t failed_ = 0;
    bool cancelled_ = false;
    std::uint64_t cataloged_ = 0;
    bool verifiedFromDestination_ = false;
};

class ImportVolumeDto {
public:
    static std::optional<ImportVolumeDto> read(ReplyReader& r);
    const QString& root() const { return root_; }
    const QString& label() const { return label_; }
    bool readOnly() const { return readOnly_; }
    bool operator==(const ImportVolumeDto& o) const;
    std::size_t hash() const;

private:
    ImportVolumeDto() = default;
    QString root_;
    QString label_;
    bool readOnly_ = false;
};

// Fewest bytes one record takes on the wire: list counts are checked against them.
template <class R>
inline constexpr std::size_t kMinWireSize = 1;
template <>
inline constexpr std::size_t kMinWireSize<PaletteColorDto> = 3 + 4 + 8;
template <>
inline constexpr std::size_t kMinWireSize<ItemErrorDto> = 4 + 4;
template <>
inline constexpr std::size_t kMinWireSize<JobStateDto> = 8 + 4 + 4 + 8 + 8 + 4 + 1 + 4 + 1 + 4;
template <>
inline constexpr std::size_t kMinWireSize<ImportVolumeDto> = 4 + 4 + 1;

// A list of records: an int32 count, then the items in order.
template <class R>
std::optional<std::vector<R>> readList(ReplyReader& r) {
    std::int32_t n;
    if (!r.count(n, kMinWireSize<R>)) return std::nullopt;
    std::vector<R> items;
    items.reserve(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        auto item = R::read(r);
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
    out = R::read(r);
    return out.has_value();
}

// For QHash and QSet keys.
template <class R>
    requires requires(const R& r) { r.hash(); }
std::size_t qHash(const R& r, std::size_t seed = 0) noexcept {
    return r.hash() ^ seed;
}

}  // namespace corlith::models
