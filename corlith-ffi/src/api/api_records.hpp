// The records the API answers with in the bridge byte format, and their conversion from the core's
// records. Every conversion copies (or shares an immutable frame): the API never hands out a
// buffer that the core goes on changing. A list conversion keeps the order of its source.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "application/image_cache/preview_slot.hpp"
#include "application/ports/import_records.hpp"
#include "application/ports/job_records.hpp"
#include "domain/palette/palette.hpp"

namespace corlith::api {

// What every API function answers: its result, or one error text.
template <class T>
using ApiResult = std::expected<T, std::string>;

// Bytes of a result: its own, or a view into an immutable buffer that `owner` keeps alive (a
// preview frame shared with the preview slot), so pixels reach the reply without a copy.
class SharedBytes {
public:
    SharedBytes() = default;
    explicit SharedBytes(std::vector<std::uint8_t> bytes);
    static SharedBytes shared(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size);

    std::span<const std::uint8_t> view() const { return {data_, size_}; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    const std::shared_ptr<const void>& owner() const { return owner_; }

private:
    std::shared_ptr<const void> owner_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

struct ItemErrorDto {
    std::string item_id;
    std::string message;
    bool operator==(const ItemErrorDto&) const = default;
};

struct JobStateDto {
    std::uint64_t job_id = 0;
    std::string kind;
    std::string state;  // "queued", "running", "paused", "cancelled", "completed", "failed"
    std::uint64_t completed = 0;
    std::uint64_t total = 0;
    float progress = 0;  // completed / total in single precision, at most 1; 0 for a total of 0
    std::optional<std::string> message;
    std::uint32_t attempts = 0;
    bool retryable = false;  // failed, with attempts left under its retry policy
    std::vector<ItemErrorDto> item_errors;
    bool operator==(const JobStateDto&) const = default;
};

struct ImportVolumeDto {
    std::string root;  // invalid UTF-8 sequences of the path replaced by U+FFFD
    std::string label;
    bool read_only = false;
    bool operator==(const ImportVolumeDto&) const = default;
};

struct ImportSummaryDto {
    std::uint64_t imported = 0;
    std::uint64_t skipped = 0;
    std::uint64_t failed = 0;
    bool cancelled = false;
    std::uint64_t cataloged = 0;
    bool verified_from_destination = false;  // last, so a reader of the older record still reads it
    bool operator==(const ImportSummaryDto&) const = default;
};

struct PaletteColorDto {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::string hex;
    double share = 0;
    bool operator==(const PaletteColorDto&) const = default;
};

struct PreviewRgba {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    SharedBytes rgba;  // width * height * 4, rows top to bottom
};

struct AiMaskDto {
    std::string mask_id;
    std::string label;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> mask;  // one byte per mask value, rows top to bottom
    // Made by the model (true) or by the heuristic colour-and-position mask (false), so the UI can
    // say when the simple mask stood in for a missing or broken model.
    bool made_by_model = false;
    bool operator==(const AiMaskDto&) const = default;
};

// Previews leave the core at most this long on their longer side.
inline constexpr std::uint32_t kPreviewMaxEdge = 1920;

JobStateDto job_state_dto(const ports::JobRecord& record);
std::vector<JobStateDto> job_state_dtos(const std::vector<ports::JobRecord>& records);
ImportVolumeDto import_volume_dto(const ports::ImportVolume& volume);
std::vector<ImportVolumeDto> import_volume_dtos(const std::vector<ports::ImportVolume>& volumes);
PaletteColorDto palette_color_dto(const palette::PaletteColor& color);
std::vector<PaletteColorDto> palette_color_dtos(const std::vector<palette::PaletteColor>& colors);

// A mask value as a byte: clamped to 0..1 (NaN as 0), times 255, rounded half away from zero.
std::uint8_t mask_byte(float value);
std::vector<std::uint8_t> mask_bytes(std::span<const float> values);

// A published frame as the API returns it: fitted into 1920 pixels on its longer side, a frame
// already within that shared as it is.
PreviewRgba preview_rgba(const image_cache::SharedPreviewFrame& frame);

}  // namespace corlith::api
