// The export profile's resize: the size an exported image takes, and the resampling to it.
#pragma once

#include <cstdint>

#include "domain/model/export_records.hpp"

namespace corlith::exporting {

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Size&) const = default;
};

// Never larger than the image, aspect kept, each side at least 1: `ByPixels` fits within the box
// (a side of 0 sets no bound), `ByPercentage` scales, `ByLongEdge` fits the longer side. A value
// that cannot size anything (a percentage that is not above 0, a long edge of 0) keeps the size.
Size fit_export_size(const model::ProfileResize& resize, std::uint32_t width, std::uint32_t height);

// The image resampled with Lanczos3 to fit_export_size, or the image itself when that is its size.
model::Rgba8Image apply_export_resize(model::Rgba8Image image, const model::ProfileResize& resize);

}  // namespace corlith::exporting
