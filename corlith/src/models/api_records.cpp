/*
 * Gives the reply records their equality and hash. Each comparison returns at once for the same
 * object, then goes field by field and takes shared arrays and lists by pointer, so pixel data and
 * item errors are not walked. Each hash mixes fields through the small h overloads. A field that
 * is hashed must also be compared, or equal records could land in different hash buckets.
 */
#include "models/api_records.hpp"

#include <QHash>

#include <functional>

namespace corlith::models {

namespace {

// A 32-bit argument converts equally well to uint64_t, double and bool, so passing one to h would
// be ambiguous; that is why callers widen such fields with std::uint64_t{...}.
std::size_t h(const QString& s) { return qHash(s); }
std::size_t h(std::uint64_t v) { return std::hash<std::uint64_t>{}(v); }
std::size_t h(double v) { return std::hash<double>{}(v); }
std::size_t h(bool v) { return std::hash<bool>{}(v); }
// An absent text has no string to hash and gets a fixed number. A present text with that same hash
// only collides, as == still tells the two apart.
std::size_t h(const std::optional<QString>& s) { return s ? qHash(*s) : 0x9e3779b9u; }
template <class T>
std::size_t h(const std::shared_ptr<T>& p) {
    return std::hash<const void*>{}(p.get());
}

}  // namespace

bool PreviewRgba::operator==(const PreviewRgba& o) const {
    return this == &o || (f_.width == o.f_.width && f_.height == o.f_.height && f_.rgba == o.f_.rgba);
}

// Equal terms cancel: for 512 x 512 the first two give 0 and only the pointer's hash is left.
std::size_t PreviewRgba::hash() const {
    return h(std::uint64_t{f_.width}) ^ h(std::uint64_t{f_.height}) ^ h(f_.rgba);
}

bool AiMaskDto::operator==(const AiMaskDto& o) const {
    return this == &o || (f_.maskId == o.f_.maskId && f_.label == o.f_.label && f_.width == o.f_.width &&
                          f_.height == o.f_.height && f_.mask == o.f_.mask && f_.madeByModel == o.f_.madeByModel);
}

std::size_t AiMaskDto::hash() const {
    return h(f_.maskId) ^ h(f_.label) ^ h(std::uint64_t{f_.width}) ^ h(std::uint64_t{f_.height}) ^ h(f_.mask) ^
           h(std::uint64_t{f_.madeByModel});
}

// A NaN share equals nothing, so such a record equals only itself, through the identity test.
bool PaletteColorDto::operator==(const PaletteColorDto& o) const {
    return this == &o ||
           (f_.r == o.f_.r && f_.g == o.f_.g && f_.b == o.f_.b && f_.hex == o.f_.hex && f_.share == o.f_.share);
}

std::size_t PaletteColorDto::hash() const {
    return h(std::uint64_t{f_.r}) ^ h(std::uint64_t{f_.g}) ^ h(std::uint64_t{f_.b}) ^ h(f_.hex) ^ h(f_.share);
}

bool ItemErrorDto::operator==(const ItemErrorDto& o) const {
    return this == &o || (f_.itemId == o.f_.itemId && f_.message == o.f_.message);
}

std::size_t ItemErrorDto::hash() const { return h(f_.itemId) ^ h(f_.message); }

bool JobStateDto::operator==(const JobStateDto& o) const {
    return this == &o ||
           (f_.jobId == o.f_.jobId && f_.kind == o.f_.kind && f_.state == o.f_.state && f_.completed == o.f_.completed &&
            f_.total == o.f_.total && f_.progress == o.f_.progress && f_.message == o.f_.message &&
            f_.attempts == o.f_.attempts && f_.retryable == o.f_.retryable && f_.itemErrors == o.f_.itemErrors);
}

std::size_t JobStateDto::hash() const {
    return h(f_.jobId) ^ h(f_.kind) ^ h(f_.state) ^ h(f_.completed) ^ h(f_.total) ^ h(f_.progress) ^ h(f_.message) ^
           h(std::uint64_t{f_.attempts}) ^ h(f_.retryable) ^ h(f_.itemErrors);
}

bool ImportSummaryDto::operator==(const ImportSummaryDto& o) const {
    return this == &o || (f_.imported == o.f_.imported && f_.skipped == o.f_.skipped && f_.failed == o.f_.failed &&
                          f_.cancelled == o.f_.cancelled && f_.cataloged == o.f_.cataloged &&
                          f_.verifiedFromDestination == o.f_.verifiedFromDestination);
}

std::size_t ImportSummaryDto::hash() const {
    // Without the shift, cancelled alone would hash like verified alone, and two true flags would
    // cancel out.
    return h(f_.imported) ^ h(f_.skipped) ^ h(f_.failed) ^ h(f_.cancelled) ^ h(f_.cataloged) ^ (h(f_.verifiedFromDestination) << 1);
}

bool ImportVolumeDto::operator==(const ImportVolumeDto& o) const {
    return this == &o || (f_.root == o.f_.root && f_.label == o.f_.label && f_.readOnly == o.f_.readOnly);
}

std::size_t ImportVolumeDto::hash() const { return h(f_.root) ^ h(f_.label) ^ h(f_.readOnly); }

}  // namespace corlith::models
