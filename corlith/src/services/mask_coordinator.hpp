// The mask coordinator: turns a quick selection or a click on the image into one new mask layer,
// from the preview's pixels and the core's AI mask of the open image. ImageState's selections call
// it through this interface; the program's coordinator makes each mask in two passes (a local one
// from the preview's pixels, then the core's), and tests may give any other.
#pragma once

#include <QByteArray>
#include <QPointF>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

#include "async/future.hpp"
#include "models/outcome.hpp"
#include "models/ui_records.hpp"

namespace corlith::services {

enum class MaskSelectionKind { subject, background, point, face, hair, eyes, lips, clothes, bodySkin };

// The kind's name as the debug console gives it ("bodySkin").
QString maskSelectionKindName(MaskSelectionKind kind);
// The target text the core's AI mask call takes for the kind ("body_skin"; "custom" for a point).
QString maskTargetText(MaskSelectionKind kind);
// The kind whose target text this is; none for a text no kind sends.
std::optional<MaskSelectionKind> maskSelectionKindOfTarget(const QString& target);
// The hint of a point mask: "point:" and the two coordinates, each in the shortest decimal form
// that reads back as the same double, always with a fractional part ("point:0.0,1.0"), values
// below 0.000001 other than 0 in exponent form ("1e-7").
QString pointHint(QPointF normalizedPoint);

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

// A mask one of the two passes made: one byte per mask pixel, row by row (255 inside).
struct GeneratedMask {
    models::SharedBytes bytes;
    int width = 0;
    int height = 0;
    QString label;
    // The core's answers only: the id of the layer the core now holds for the mask, and whether
    // its model made it (else its simple colour-and-position mask stood in).
    std::optional<QString> coreLayerId;
    bool madeByModel = false;
};

// The local pass: 128 × 128 from the preview's pixels (the subject's mask, inverted for the
// background, the point's mask at (0, 0) when no point is given).
class HeuristicMaskGenerator {
public:
    GeneratedMask generate(MaskSelectionKind kind, int width, int height, const QByteArray& rgba,
                           std::optional<QPointF> point) const;
};

// The core pass: the core's AI mask of its own preview of the open image. A point is sent as a
// hint for `point` only.
class FfiMaskGenerator {
public:
    async::Future<models::Outcome<GeneratedMask>> generate(MaskSelectionKind kind, std::optional<QPointF> point) const;
};

// The program's coordinator. Each request makes its local mask at once, then waits for the
// core's; the layer carries the core's mask only when the core succeeded and no newer request
// began meanwhile, else the local one. Every request delivers its layer once, after the core pass.
class TwoPassMaskCoordinator final : public MaskCoordinator {
public:
    async::Future<models::Outcome<std::optional<models::MaskLayer>>> select(
        MaskSelectionKind kind, int width, int height, models::SharedBytes rgba, QString maskId,
        std::optional<QPointF> normalizedPoint) override;

    // The layer's label: "Subject", "Face Skin", "Object (13%, 50%)" for a point (each coordinate
    // times 100, rounded halves up), "Object" without one.
    static QString labelFor(MaskSelectionKind kind, std::optional<QPointF> point);

    std::uint64_t requestSeq() const { return *requestSeq_; }

private:
    HeuristicMaskGenerator local_;
    FfiMaskGenerator core_;
    // Shared with the requests under way, which may end after the coordinator is gone.
    std::shared_ptr<std::uint64_t> requestSeq_ = std::make_shared<std::uint64_t>(0);
};

}  // namespace corlith::services
