#include "models/api_records.hpp"

#include <QHash>

#include <functional>

namespace corlith::models {

namespace {

std::size_t h(const QString& s) { return qHash(s); }
std::size_t h(std::uint64_t v) { return std::hash<std::uint64_t>{}(v); }
std::size_t h(double v) { return std::hash<double>{}(v); }
std::size_t h(bool v) { return std::hash<bool>{}(v); }
std::size_t h(const std::optional<QString>& s) { return s ? qHash(*s) : 0x9e3779b9u; }
template <class T>
std::size_t h(const std::shared_ptr<T>& p) {
    return std::hash<const void*>{}(p.get());
}

SharedBytes readBytes(ReplyReader& r) {
    SharedBytes b;
    if (!r.sharedBytes(b)) return nullptr;
    return b;
}

}  // namespace

std::optional<PreviewRgba> PreviewRgba::read(ReplyReader& r) {
    PreviewRgba v;
    if (!r.u32(v.width_) || !r.u32(v.height_)) return std::nullopt;
    v.rgba_ = readBytes(r);
    if (!v.rgba_) return std::nullopt;
    return v;
}

bool PreviewRgba::operator==(const PreviewRgba& o) const {
    return this == &o || (width_ == o.width_ && height_ == o.height_ && rgba_ == o.rgba_);
}

std::size_t PreviewRgba::hash() const { return h(std::uint64_t{width_}) ^ h(std::uint64_t{height_}) ^ h(rgba_); }

std::optional<AiMaskDto> AiMaskDto::read(ReplyReader& r) {
    AiMaskDto v;
    if (!r.text(v.maskId_) || !r.text(v.label_) || !r.u32(v.width_) || !r.u32(v.height_)) return std::nullopt;
    v.mask_ = readBytes(r);
    if (!v.mask_) return std::nullopt;
    return v;
}

bool AiMaskDto::operator==(const AiMaskDto& o) const {
    return this == &o || (maskId_ == o.maskId_ && label_ == o.label_ && width_ == o.width_ &&
                          height_ == o.height_ && mask_ == o.mask_);
}

std::size_t AiMaskDto::hash() const {
    return h(maskId_) ^ h(label_) ^ h(std::uint64_t{width_}) ^ h(std::uint64_t{height_}) ^ h(mask_);
}

std::optional<PaletteColorDto> PaletteColorDto::read(ReplyReader& r) {
    PaletteColorDto v;
    if (!r.u8(v.r_) || !r.u8(v.g_) || !r.u8(v.b_) || !r.text(v.hex_) || !r.f64(v.share_)) return std::nullopt;
    return v;
}

bool PaletteColorDto::operator==(const PaletteColorDto& o) const {
    return this == &o || (r_ == o.r_ && g_ == o.g_ && b_ == o.b_ && hex_ == o.hex_ && share_ == o.share_);
}

std::size_t PaletteColorDto::hash() const {
    return h(std::uint64_t{r_}) ^ h(std::uint64_t{g_}) ^ h(std::uint64_t{b_}) ^ h(hex_) ^ h(share_);
}

std::optional<ItemErrorDto> ItemErrorDto::read(ReplyReader& r) {
    ItemErrorDto v;
    if (!r.text(v.itemId_) || !r.text(v.message_)) return std::nullopt;
    return v;
}

bool ItemErrorDto::operator==(const ItemErrorDto& o) const {
    return this == &o || (itemId_ == o.itemId_ && message_ == o.message_);
}

std::size_t ItemErrorDto::hash() const { return h(itemId_) ^ h(message_); }

std::optional<JobStateDto> JobStateDto::read(ReplyReader& r) {
    JobStateDto v;
    if (!r.u64(v.jobId_) || !r.text(v.kind_) || !r.text(v.state_) || !r.u64(v.completed_) || !r.u64(v.total_) ||
        !r.f32(v.progress_))
        return std::nullopt;
    std::uint8_t present;
    if (!r.u8(present)) return std::nullopt;
    if (present != 0) {
        QString m;
        if (!r.text(m)) return std::nullopt;
        v.message_ = std::move(m);
    }
    if (!r.u32(v.attempts_) || !r.boolean(v.retryable_)) return std::nullopt;
    auto errors = readList<ItemErrorDto>(r);
    if (!errors) return std::nullopt;
    v.itemErrors_ = std::make_shared<const std::vector<ItemErrorDto>>(std::move(*errors));
    return v;
}

bool JobStateDto::operator==(const JobStateDto& o) const {
    return this == &o ||
           (jobId_ == o.jobId_ && kind_ == o.kind_ && state_ == o.state_ && completed_ == o.completed_ &&
            total_ == o.total_ && progress_ == o.progress_ && message_ == o.message_ && attempts_ == o.attempts_ &&
            retryable_ == o.retryable_ && itemErrors_ == o.itemErrors_);
}

std::size_t JobStateDto::hash() const {
    return h(jobId_) ^ h(kind_) ^ h(state_) ^ h(completed_) ^ h(total_) ^ h(progress_) ^ h(message_) ^
           h(std::uint64_t{attempts_}) ^ h(retryable_) ^ h(itemErrors_);
}

std::optional<ImportSummaryDto> ImportSummaryDto::read(ReplyReader& r) {
    ImportSummaryDto v;
    if (!r.u64(v.imported_) || !r.u64(v.skipped_) || !r.u64(v.failed_) || !r.boolean(v.cancelled_) ||
        !r.u64(v.cataloged_) || !r.boolean(v.verifiedFromDestination_))
        return std::nullopt;
    return v;
}

bool ImportSummaryDto::operator==(const ImportSummaryDto& o) const {
    return this == &o || (imported_ == o.imported_ && skipped_ == o.skipped_ && failed_ == o.failed_ &&
                          cancelled_ == o.cancelled_ && cataloged_ == o.cataloged_ &&
                          verifiedFromDestination_ == o.verifiedFromDestination_);
}

std::size_t ImportSummaryDto::hash() const {
    return h(imported_) ^ h(skipped_) ^ h(failed_) ^ h(cancelled_) ^ h(cataloged_) ^ (h(verifiedFromDestination_) << 1);
}

std::optional<ImportVolumeDto> ImportVolumeDto::read(ReplyReader& r) {
    ImportVolumeDto v;
    if (!r.text(v.root_) || !r.text(v.label_) || !r.boolean(v.readOnly_)) return std::nullopt;
    return v;
}

bool ImportVolumeDto::operator==(const ImportVolumeDto& o) const {
    return this == &o || (root_ == o.root_ && label_ == o.label_ && readOnly_ == o.readOnly_);
}

std::size_t ImportVolumeDto::hash() const { return h(root_) ^ h(label_) ^ h(readOnly_); }

}  // namespace corlith::models
