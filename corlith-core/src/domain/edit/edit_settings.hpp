// The edit record of one image: a schema version, ten sections and the top-level members a reader
// met but the record does not define.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "domain/edit/json_boundary.hpp"
#include "domain/json/value.hpp"
#include "domain/model/curve_point.hpp"
#include "domain/model/local_adjustments.hpp"

namespace corlith::edit {

inline constexpr std::uint32_t kCurrentSchemaVersion = 1;

// The records the render engine shares (domain/model).
using model::BrushStroke;
using model::CurvePoint;
using model::GradientDef;
using model::LocalAdjustmentParams;
using model::RadialGradientDef;
using model::StrokePoint;

struct BasicTone {
    float exposure = 0;
    float contrast = 0;
    float highlights = 0;
    float shadows = 0;
    float whites = 0;
    float blacks = 0;
    float clarity = 0;
    float dehaze = 0;
    float vibrance = 0;
    float saturation = 0;
    bool operator==(const BasicTone&) const = default;
};

struct WhiteBalance {
    float temperature = 0;
    float tint = 0;
    bool operator==(const WhiteBalance&) const = default;
};

struct ToneCurve {
    float highlights = 0;
    float lights = 0;
    float darks = 0;
    float shadows = 0;
    std::vector<CurvePoint> points;  // master curve; also read under "points_rgb"
    std::vector<CurvePoint> points_r;
    std::vector<CurvePoint> points_g;
    std::vector<CurvePoint> points_b;
    bool operator==(const ToneCurve&) const = default;
};

// Bands in the order red, orange, yellow, green, aqua, blue, purple, magenta.
struct Hsl {
    std::array<float, 8> hue{};
    std::array<float, 8> saturation{};
    std::array<float, 8> luminance{};
    bool operator==(const Hsl&) const = default;
};

struct ColorGrading {
    float shadows_hue = 0;
    float shadows_saturation = 0;
    float midtones_hue = 0;
    float midtones_saturation = 0;
    float highlights_hue = 0;
    float highlights_saturation = 0;
    float global_hue = 0;
    float global_saturation = 0;
    float balance = 0;
    float blending = 50;
    bool operator==(const ColorGrading&) const = default;
};

struct Detail {
    float sharpening = 0;
    float sharpening_radius = 0;
    float sharpening_detail = 0;
    float noise_reduction_luminance = 0;
    float noise_reduction_color = 0;
    bool operator==(const Detail&) const = default;
};

struct LensCorrection {
    bool profile_enabled = false;
    float distortion = 0;
    float vignetting = 0;
    float chromatic_aberration_red = 0;
    float chromatic_aberration_blue = 0;
    bool operator==(const LensCorrection&) const = default;
};

// Fractions of the image; the default is the full frame.
struct CropRect {
    float x = 0;
    float y = 0;
    float width = 1;
    float height = 1;
    bool operator==(const CropRect&) const = default;
};

struct Rotation {
    float degrees = 0;
    bool flip_horizontal = false;
    bool flip_vertical = false;
    bool operator==(const Rotation&) const = default;
};

struct CropRotation {
    CropRect crop;
    float rotation_degrees = 0;
    bool flip_horizontal = false;
    bool flip_vertical = false;
    std::optional<float> aspect_ratio;
    bool operator==(const CropRotation&) const = default;
};

struct EditMetadata {
    std::optional<std::uint8_t> rating;
    std::optional<std::uint8_t> color_label;
    std::optional<bool> flag;
    std::vector<std::string> keywords;
    std::optional<std::string> copyright;
    std::optional<std::string> caption;
    bool operator==(const EditMetadata&) const = default;
};

struct AiMaskRef {
    std::string mask_id;
    std::string label;
    LocalAdjustmentParams adjustment_params;
    // Absent in older records: the layer applies where its mask is, as it did before.
    bool invert = false;
    // Absent in older records: unknown target, a simple mask.
    std::string target = {};
    bool made_by_model = false;
    bool operator==(const AiMaskRef&) const = default;
};

struct LocalAdjustments {
    std::vector<BrushStroke> brush_strokes;
    std::vector<GradientDef> linear_gradients;
    std::vector<RadialGradientDef> radial_gradients;
    std::vector<AiMaskRef> ai_masks;
    bool operator==(const LocalAdjustments&) const = default;
};

// Equality is field by field: numbers compare as f32 (a NaN is never equal), kept members by kind
// and value (the integer 1 is not the float 1.0).
struct EditSettings {
    std::uint32_t schema_version = kCurrentSchemaVersion;
    BasicTone basic_tone;
    WhiteBalance white_balance;
    ToneCurve tone_curve;
    Hsl hsl;
    ColorGrading color_grading;
    Detail detail;
    LensCorrection lens_correction;
    CropRotation crop_rotation;
    EditMetadata metadata;
    LocalAdjustments local_adjustments;
    // Never holds a section name, "schema_version" or a command variant name.
    json::Object extra_members;
    bool operator==(const EditSettings&) const = default;
};

EditSettings default_edit_settings();

// Compact text: schema_version, the ten sections in order, then the kept members. The writer has no
// failure of its own; the result type leaves room for one.
[[nodiscard]] std::expected<std::string, std::string> serialize_edit_settings_json(const EditSettings& settings);
// Appends the same text to `out` (for records that hold an edit record as a member).
void append_edit_settings_json(std::string& out, const EditSettings& settings);
// The record as a value tree (objects in name order, f32 widened to f64).
json::Value edit_settings_to_value(const EditSettings& settings);

// Tree reader: the value must be an object ("struct EditSettings" otherwise); its members are taken.
[[nodiscard]] std::expected<EditSettings, std::string> edit_settings_from_value(json::Value&& value);
// Text reader: one object in the text, positions in every message.
[[nodiscard]] std::expected<EditSettings, std::string> edit_settings_from_text(std::string_view text);

// The CropRect writers shared with the crop section and the API results.
void serialize_crop_rect(std::string& out, const CropRect& rect);
json::Value serialize_crop_rect_value(const CropRect& rect);

}  // namespace corlith::edit

// A curve point is a pair: [x, y].
CORLITH_EDIT_JSON_CODEC(corlith::model::CurvePoint);
CORLITH_EDIT_JSON_CODEC(corlith::edit::BasicTone);
CORLITH_EDIT_JSON_CODEC(corlith::edit::WhiteBalance);
CORLITH_EDIT_JSON_CODEC(corlith::edit::ToneCurve);
CORLITH_EDIT_JSON_CODEC(corlith::edit::Hsl);
CORLITH_EDIT_JSON_CODEC(corlith::edit::ColorGrading);
CORLITH_EDIT_JSON_CODEC(corlith::edit::Detail);
CORLITH_EDIT_JSON_CODEC(corlith::edit::LensCorrection);
CORLITH_EDIT_JSON_CODEC(corlith::edit::CropRect);
CORLITH_EDIT_JSON_CODEC(corlith::edit::Rotation);
CORLITH_EDIT_JSON_CODEC(corlith::edit::CropRotation);
CORLITH_EDIT_JSON_CODEC(corlith::edit::EditMetadata);
CORLITH_EDIT_JSON_CODEC(corlith::edit::LocalAdjustmentParams);
CORLITH_EDIT_JSON_CODEC(corlith::edit::BrushStroke);
CORLITH_EDIT_JSON_CODEC(corlith::edit::GradientDef);
CORLITH_EDIT_JSON_CODEC(corlith::edit::RadialGradientDef);
CORLITH_EDIT_JSON_CODEC(corlith::edit::AiMaskRef);
CORLITH_EDIT_JSON_CODEC(corlith::edit::LocalAdjustments);
// Object only; unknown top-level members are kept (except command variant names).
CORLITH_EDIT_JSON_CODEC(corlith::edit::EditSettings);
