/*
 * Converts the core's jobs, import volumes, palette colours, masks and preview frames into the
 * plain records handed to the UI. Each list function applies its single-record converter in order,
 * so positions match the input. Texts are copied into the records, but a preview's pixels may be
 * shared: SharedBytes pairs a pointer and a size with an owner that keeps the memory alive.
 */
#include "api/api_records.hpp"

#include <cmath>

#include "application/jobs/job_registry.hpp"
#include "domain/image/resize.hpp"
#include "domain/text/utf8.hpp"

namespace corlith::api {

SharedBytes::SharedBytes(std::vector<std::uint8_t> bytes) {
    auto owned = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    // The pointer and size must be read before `owned` is moved from, as it is null afterwards.
    // Handing over ownership does not move the bytes, so data_ stays valid.
    data_ = owned->data();
    size_ = owned->size();
    owner_ = std::move(owned);
}

// `data` must stay valid and unchanged for as long as `owner` lives; nothing here checks that the
// two belong together.
SharedBytes SharedBytes::shared(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size) {
    SharedBytes b;
    b.owner_ = std::move(owner);
    b.data_ = data;
    b.size_ = size;
    return b;
}

JobStateDto job_state_dto(const ports::JobRecord& record) {
    JobStateDto dto;
    dto.job_id = record.id;
    dto.kind = record.kind;
    dto.state = std::string(ports::job_state_name(record.state));
    dto.completed = record.progress.completed;
    dto.total = record.progress.total;
    dto.progress = jobs::fraction(record.progress);
    dto.message = record.progress.message;
    dto.attempts = record.attempts;
    // Only a failed job with attempts left can be retried: with a limit of 3, a job that failed
    // after 2 attempts can, after 3 it cannot.
    dto.retryable = record.state == errors::JobState::Failed && record.attempts < record.retry.max_attempts;
    dto.item_errors.reserve(record.item_errors.size());
    for (const ports::ItemError& e : record.item_errors) dto.item_errors.push_back({e.item_id, e.message});
    return dto;
}

std::vector<JobStateDto> job_state_dtos(const std::vector<ports::JobRecord>& records) {
    std::vector<JobStateDto> out;
    out.reserve(records.size());
    for (const ports::JobRecord& r : records) out.push_back(job_state_dto(r));
    return out;
}

ImportVolumeDto import_volume_dto(const ports::ImportVolume& volume) {
    // A root that is not valid UTF-8 is repaired for the UI, so this text may differ from the path
    // on disk.
    return {text::repair_utf8(volume.root.native()), volume.label, volume.read_only};
}

std::vector<ImportVolumeDto> import_volume_dtos(const std::vector<ports::ImportVolume>& volumes) {
    std::vector<ImportVolumeDto> out;
    out.reserve(volumes.size());
    for (const ports::ImportVolume& v : volumes) out.push_back(import_volume_dto(v));
    return out;
}

PaletteColorDto palette_color_dto(const palette::PaletteColor& color) {
    // Filled by position, so this order has to follow the record's declaration.
    return {color.r, color.g, color.b, color.hex, static_cast<double>(color.share)};
}

std::vector<PaletteColorDto> palette_color_dtos(const std::vector<palette::PaletteColor>& colors) {
    std::vector<PaletteColorDto> out;
    out.reserve(colors.size());
    for (const palette::PaletteColor& c : colors) out.push_back(palette_color_dto(c));
    return out;
}

std::uint8_t mask_byte(float value) {
    // fmaxf/fminf give the number when one side is NaN, so NaN clamps to 0.
    const float v = std::fminf(std::fmaxf(value, 0.0f), 1.0f);
    // Clamping comes first because converting a float outside the byte's range is undefined.
    // Halves round away from zero: 0.5 gives 127.5 and so 128.
    return static_cast<std::uint8_t>(std::roundf(v * 255.0f));
}

std::vector<std::uint8_t> mask_bytes(std::span<const float> values) {
    std::vector<std::uint8_t> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = mask_byte(values[i]);
    return out;
}

PreviewRgba preview_rgba(const image_cache::SharedPreviewFrame& frame) {
    // The longer side decides, and a frame exactly at the limit is still shared. The frame must
    // not be null.
    if (std::max(frame->width, frame->height) <= kPreviewMaxEdge) {
        // Frames are never changed once published: the slot's bytes are shared, not copied.
        return {frame->width, frame->height, SharedBytes::shared(frame, frame->rgba.data(), frame->rgba.size())};
    }
    image::Rgba8Image fitted = image::resize_to_fit_rgba8(frame->rgba, frame->width, frame->height, kPreviewMaxEdge);
    return {fitted.width, fitted.height, SharedBytes(std::move(fitted.bytes))};
}

}  // namespace corlith::api
