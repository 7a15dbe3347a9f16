// The mask coordinator: turns a quick selection or a click on the image into one new mask layer,
// from the preview's pixels and the core's AI mask of the open image. ImageState's selections call
// it; the coordinator itself is a separate piece (a local pass and the core pass), so ImageState
// holds it through this interface and stands in a coordinator that makes no masks until one is given.
#pragma once

#include <QPointF>
#include <QString>

#include <memory>
#include <optional>

#include "async/future.hpp"
#include "models/outcome.hpp"
#include "models/ui_records.hpp"

namespace corlith::services {

enum class MaskSelectionKind { subject, background, point, face, hair, eyes, lips, clothes, bodySkin };

// The kind's name as the debug console gives it ("bodySkin").
QString maskSelectionKindName(MaskSelectionKind kind);

class MaskCoordinator {
public:
    virtual ~MaskCoordinator() = default;

    // A new layer with the given id (not inverted, its eight values 0), or none when no mask could
    // be made (no pixels, a size below 1). The bytes are the preview's RGBA, 4 per pixel, row by
    // row; the point, in 0..1 of the preview, is used by `point` only. A failure of the local pass
    // is an error.
    virtual async::Future<models::Outcome<std::optional<models::MaskLayer>>> select(
        MaskSelectionKind kind, int width, int height, models::SharedBytes rgba, QString maskId,
        std::optional<QPointF> normalizedPoint) = 0;
};

// Makes no masks: no layer without pixels, else the error that selections are not available.
class NullMaskCoordinator final : public MaskCoordinator {
public:
    async::Future<models::Outcome<std::optional<models::MaskLayer>>> select(
        MaskSelectionKind kind, int width, int height, models::SharedBytes rgba, QString maskId,
        std::optional<QPointF> normalizedPoint) override;
};

}  // namespace corlith::services
