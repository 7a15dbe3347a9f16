// The editing core's port for drawing watermark layers onto an exported image.
#pragma once

#include <expected>
#include <vector>

#include "application/ports/export_records.hpp"
#include "domain/errors/core_errors.hpp"

namespace corlith::ports {

using errors::WatermarkError;

class WatermarkRendererPort {
public:
    virtual ~WatermarkRendererPort() = default;

    // A new image of the same size with every layer drawn in list order (the input is not
    // changed), or the first layer's error. Text layers expand the name template with `context`.
    [[nodiscard]] virtual std::expected<Rgba8Image, WatermarkError> render(const Rgba8Image& image,
                                                             const std::vector<WatermarkLayer>& layers,
                                                             const NameTemplateContext& context) const = 0;
};

}  // namespace corlith::ports
