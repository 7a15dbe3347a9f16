// The API results that arrive in the bridge byte format rather than as JSON: immutable values, each
// made whole from its fields (the core client's readers make them from a reply). Unsigned 64-bit
// wire values are held whole as `std::uint64_t`. Equality compares every field by value, except the
// byte arrays and lists, which compare by identity: two records read from two replies are equal
// only when they hold neither. The hash is the exclusive or of the field hashes (identity for arrays
// and lists), so equal records hash alike.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace corlith::models {

using SharedBytes = std::shared_ptr<const QByteArray>;

class PreviewRgba {
public:
    struct Fields {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        SharedBytes rgba;
    };
    explicit PreviewRgba(Fields f) : f_(std::move(f)) {}
    std::uint32_t width() const { return f_.width; }
    std::uint32_t height() const { return f_.height; }
    const SharedBytes& rgba() const { return f_.rgba; }
    bool operator==(const PreviewRgba& o) const;
    std::size_t hash() const;

private:
    Fields f_;
};

class AiMaskDto {
public:
    struct Fields {
        QString maskId;
        QString label;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        SharedBytes mask;
        bool madeByModel = false;  // else the core's simple colour-and-position mask
    };
    explicit AiMaskDto(Fields f) : f_(std::move(f)) {}
    const QString& maskId() const { return f_.maskId; }
    const QString& label() const { return f_.label; }
    std::uint32_t width() const { return f_.width; }
    std::uint32_t height() const { return f_.height; }
    const SharedBytes& mask() const { return f_.mask; }
    bool madeByModel() const { return f_.madeByModel; }
    bool operator==(const AiMaskDto& o) const;
    std::size_t hash() const;

private:
    Fields f_;
};

class PaletteColorDto {
public:
    struct Fields {
        std::uint8_t r = 0;
        std::uint8_t g = 0;
        std::uint8_t b = 0;
        QString hex;
        double share = 0;
    };
    explicit PaletteColorDto(Fields f) : f_(std::move(f)) {}
    std::uint8_t r() const { return f_.r; }
    std::uint8_t g() const { return f_.g; }
    std::uint8_t b() const { return f_.b; }
    const QString& hex() const { return f_.hex; }
    double share() const { return f_.share; }
    bool operator==(const PaletteColorDto& o) const;
    std::size_t hash() const;

private:
    Fields f_;
};

class ItemErrorDto {
public:
    struct Fields {
        QString itemId;
        QString message;
    };
    explicit ItemErrorDto(Fields f) : f_(std::move(f)) {}
    const QString& itemId() const { return f_.itemId; }
    const QString& message() const { return f_.message; }
    bool operator==(const ItemErrorDto& o) const;
    std::size_t hash() const;

private:
    Fields f_;
};

using ItemErrorList = std::shared_ptr<const std::vector<ItemErrorDto>>;

class JobStateDto {
public:
    struct Fields {
        std::uint64_t jobId = 0;
        QString kind;
        QString state;
        std::uint64_t completed = 0;
        std::uint64_t total = 0;
        double progress = 0;
        std::optional<QString> message;
        std::uint32_t attempts = 0;
        bool retryable = false;
        ItemErrorList itemErrors;
    };
    explicit JobStateDto(Fields f) : f_(std::move(f)) {}
    std::uint64_t jobId() const { return f_.jobId; }
    const QString& kind() const { return f_.kind; }
    const QString& state() const { return f_.state; }
    std::uint64_t completed() const { return f_.completed; }
    std::uint64_t total() const { return f_.total; }
    double progress() const { return f_.progress; }
    const std::optional<QString>& message() const { return f_.message; }
    std::uint32_t attempts() const { return f_.attempts; }
    bool retryable() const { return f_.retryable; }
    const ItemErrorList& itemErrors() const { return f_.itemErrors; }
    bool operator==(const JobStateDto& o) const;
    std::size_t hash() const;

private:
    Fields f_;
};

class ImportSummaryDto {
public:
    struct Fields {
        std::uint64_t imported = 0;
        std::uint64_t skipped = 0;
        std::uint64_t failed = 0;
        bool cancelled = false;
        std::uint64_t cataloged = 0;
        bool verifiedFromDestination = false;
    };
    explicit ImportSummaryDto(Fields f) : f_(f) {}
    std::uint64_t imported() const { return f_.imported; }
    std::uint64_t skipped() const { return f_.skipped; }
    std::uint64_t failed() const { return f_.failed; }
    bool cancelled() const { return f_.cancelled; }
    std::uint64_t cataloged() const { return f_.cataloged; }
    bool verifiedFromDestination() const { return f_.verifiedFromDestination; }
    bool operator==(const ImportSummaryDto& o) const;
    std::size_t hash() const;

private:
    Fields f_;
};

class ImportVolumeDto {
public:
    struct Fields {
        QString root;
        QString label;
        bool readOnly = false;
    };
    explicit ImportVolumeDto(Fields f) : f_(std::move(f)) {}
    const QString& root() const { return f_.root; }
    const QString& label() const { return f_.label; }
    bool readOnly() const { return f_.readOnly; }
    bool operator==(const ImportVolumeDto& o) const;
    std::size_t hash() const;

private:
    Fields f_;
};

// For QHash and QSet keys.
template <class R>
    requires requires(const R& r) { r.hash(); }
std::size_t qHash(const R& r, std::size_t seed = 0) noexcept {
    return r.hash() ^ seed;
}

}  // namespace corlith::models
