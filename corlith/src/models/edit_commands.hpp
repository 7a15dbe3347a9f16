// The JSON texts the editor state sends the core: the AdjustTone and CropRotate commands, the
// catalog query, a mask layer's local values and a saved look; and the reader of a stored preset's
// look. Numbers are written in the shortest form that reads back as the same double, a whole value
// with one decimal place (50.0); each form is declared once, in edit_commands.cpp.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "models/outcome.hpp"
#include "models/params.hpp"
#include "models/ui_records.hpp"

namespace corlith::models {

// What one delta of a tone command carries: a number, or the points of a curve.
using ToneValue = std::variant<double, CurvePoints>;

struct ToneDelta {
    QString paramId;
    ToneValue oldValue;
    ToneValue newValue;
};

// {"AdjustTone": {"deltas": [{"param_id", "old_value", "new_value"}...], "label"}}
QString adjustToneJson(const std::vector<ToneDelta>& deltas, const QString& label);

// {"CropRotate": {"old_crop", "new_crop", "old_rotation", "new_rotation"}}: the old side is the full
// frame, with "degrees" the integer 0; the new side is the given crop.
QString cropRotateJson(const CropState& crop);

struct CatalogQuery {
    std::optional<QString> text;
    std::optional<std::int64_t> limit;  // none: every entry
    CatalogSortField sort = CatalogSortField::captureTime;
    bool sortDescending = true;
};
// {"text", "min_rating", "color_label", "flag", "folder", "limit", "sort", "sort_descending"}: the
// rating, label, flag and folder filters are always null.
QString catalogQueryJson(const CatalogQuery& query);

// The local adjustment of a mask layer, as the core's layers take it (noise reduction 0).
QString layerParamsJson(const MaskLayer& layer);

// Every setting of a look: the 49 values by row of kParams, and the curves by CurveChannel.
struct Look {
    std::array<double, kParamCount> values{};
    std::array<CurvePoints, 4> curves;
};

// A look as the preset store reads a flat settings object: the 25 flat values by name (the 13 basic
// ones first), then the "hsl" and "tone_curve" sections.
QString presetLookJson(const Look& look);

// The look a stored preset package holds ({"preset": {"settings": ...}}); sections it lacks give
// their defaults, an empty curve the identity.
Outcome<Look> readPresetLook(std::string_view packageJson);

}  // namespace corlith::models
