/*
 * Builds the settings an image gets when chosen sections of another image's edits are synced onto
 * it. merge_into_target starts from a copy of the target and replaces or combines each selected
 * section according to the policy. Local masks take a longer path: transfer_local_masks gets a
 * scale and offset from mask_fit, maps strokes and gradients into the target's frame, drops those
 * that fall outside, and hands back warnings that travel beside the merged settings. No state is
 * kept between calls, so the functions can be called in any order.
 */
#include "application/mod/settings_sync.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace corlith::session {
namespace {

using edit::EditSettings;
using edit::LocalAdjustments;
using edit::SyncPolicy;

// The largest 64-bit value has 20 digits, so the 24-byte buffer is always big enough and the error
// code in res needs no check. to_chars writes no terminating zero, so the string has to end at
// res.ptr.
std::string decimal(std::uint64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

constexpr const char* kEmDash = "\xE2\x80\x94";  // U+2014

// Items whose mapped coordinates stay within this band survive the transfer.
constexpr float kFrameLow = -0.01f;
constexpr float kFrameHigh = 1.01f;

// Both ends are inclusive. A NaN fails both comparisons, so an item with a NaN coordinate counts
// as outside.
bool in_frame(float v) { return v >= kFrameLow && v <= kFrameHigh; }

void add_each(float& into, float from) { into = into + from; }

// N is deduced from both arrays, so arrays of different lengths fail to compile.
template <std::size_t N>
void add_each(std::array<float, N>& into, const std::array<float, N>& from) {
    for (std::size_t i = 0; i < N; ++i) into[i] = into[i] + from[i];
}

// The comparison is exact: a crop of width 0.999 counts as a real crop. The merge uses this to
// tell a source without a crop from one whose crop replaces the target's.
bool is_full_frame(const edit::CropRect& c) { return c.x == 0 && c.y == 0 && c.width == 1 && c.height == 1; }

// A source field that tests false leaves the target's value alone, so a merge never clears one.
// Keywords form a union that keeps the target's order and compares text exactly: target a, b with
// source b, c, c gives a, b, c.
void merge_metadata(edit::EditMetadata& into, const edit::EditMetadata& from) {
    if (from.rating) into.rating = from.rating;
    if (from.color_label) into.color_label = from.color_label;
    if (from.flag) into.flag = from.flag;
    if (from.copyright) into.copyright = from.copyright;
    if (from.caption) into.caption = from.caption;
    for (const std::string& k : from.keywords) {
        if (std::find(into.keywords.begin(), into.keywords.end(), k) == into.keywords.end()) into.keywords.push_back(k);
    }
}

}  // namespace

std::string SyncError::display() const {
    switch (kind) {
        case Kind::SourceHasNoSettings:
            return "Source image " + decimal(source_image_id) + " has no saved edit settings";
        case Kind::Catalog: {
            std::string out = "Catalog error: " + catalog_error;
            for (const SyncRestoreFailure& f : unrestored)
                out += "; could not restore image " + decimal(f.image_id) + ": " + f.catalog_error;
            return out;
        }
        case Kind::NoCategories: return "No categories selected for sync";
    }
    // Each enumerator returns inside the switch; this covers a kind holding some other value,
    // which yields empty text.
    return {};
}

// A new section needs its flag added here, or selecting it alone would count as selecting nothing.
// It also needs a value in all_sections and a branch in merge_into_target.
bool any_section_selected(const edit::SyncSelection& s) {
    return s.basic_tone || s.white_balance || s.tone_curve || s.hsl || s.color_grading || s.detail ||
           s.lens_correction || s.crop_rotation || s.metadata || s.local_adjustments;
}

// The values are positional, one for each of the ten flags tested above.
edit::SyncSelection all_sections() { return {true, true, true, true, true, true, true, true, true, true}; }

// For a 6000x4000 source and a 4000x4000 target, s is min(0.667, 1) = 0.667, so the source covers
// 4000x2667 target pixels. That gives sx = 1, ox = 0, sy = 0.667 and oy = 1333 / 8000 = 0.167:
// source y from 0 to 1 lands between 0.167 and 0.833, leaving equal bands above and below.
MaskFit mask_fit(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t target_width,
                 std::uint32_t target_height) {
    const float sw = static_cast<float>(source_width);
    const float sh = static_cast<float>(source_height);
    const float tw = static_cast<float>(target_width);
    const float th = static_cast<float>(target_height);
    // Cross-multiplying compares the ratios: 6000x4000 and 3000x2000 both give 12,000,000, so the
    // default identity fit is returned. The tolerance absorbs small differences from sizes rounded
    // to whole pixels.
    if (std::fabs(sw * th - sh * tw) / (sw * th) <= 0.001f) return {};
    const float s = std::min(tw / sw, th / sh);
    MaskFit fit;
    fit.sx = (sw * s) / tw;
    fit.sy = (sh * s) / th;
    fit.ox = (tw - sw * s) / (2.0f * tw);
    fit.oy = (th - sh * s) / (2.0f * th);
    return fit;
}

std::pair<LocalAdjustments, std::vector<std::string>> transfer_local_masks(const LocalAdjustments& source,
                                                                           std::uint32_t source_width,
                                                                           std::uint32_t source_height,
                                                                           std::uint32_t target_width,
                                                                           std::uint32_t target_height) {
    std::pair<LocalAdjustments, std::vector<std::string>> out;
    // These names refer into out, so filling them fills the pair that is returned.
    auto& [carried, warnings] = out;
    // Unknown sizes must be caught before mask_fit, which divides by them. The count includes AI
    // masks, and the early return means they get no warnings of their own here.
    if (source_width == 0 || source_height == 0 || target_width == 0 || target_height == 0) {
        const std::size_t count = source.brush_strokes.size() + source.linear_gradients.size() +
                                  source.radial_gradients.size() + source.ai_masks.size();
        if (count > 0) {
            warnings.push_back(std::string("Target image dimensions unknown ") + kEmDash + " " + decimal(count) +
                               " local mask(s) could not be transferred");
        }
        return out;
    }
    const MaskFit f = mask_fit(source_width, source_height, target_width, target_height);
    auto map_x = [&](float x) { return x * f.sx + f.ox; };
    auto map_y = [&](float y) { return y * f.sy + f.oy; };

    for (const edit::BrushStroke& s : source.brush_strokes) {
        edit::BrushStroke m = s;
        // A stroke without points starts as outside and is dropped. Otherwise a single point out
        // of frame drops the whole stroke; strokes are never clipped.
        bool inside = !m.points.empty();
        for (edit::StrokePoint& p : m.points) {
            std::get<0>(p) = map_x(std::get<0>(p));
            std::get<1>(p) = map_y(std::get<1>(p));
            inside = inside && in_frame(std::get<0>(p)) && in_frame(std::get<1>(p));
        }
        // Size and feather are single numbers, so they follow the horizontal scale alone.
        m.size = m.size * f.sx;
        m.feather = m.feather * f.sx;
        if (inside) carried.brush_strokes.push_back(std::move(m));
    }
    for (const edit::GradientDef& g : source.linear_gradients) {
        edit::GradientDef m = g;
        m.start_x = map_x(m.start_x);
        m.start_y = map_y(m.start_y);
        m.end_x = map_x(m.end_x);
        m.end_y = map_y(m.end_y);
        m.feather = m.feather * f.sx;
        // Both end points must be in frame. The test also applies under the identity fit, where an
        // end at x = 1.02 drops the gradient.
        if (in_frame(m.start_x) && in_frame(m.start_y) && in_frame(m.end_x) && in_frame(m.end_y))
            carried.linear_gradients.push_back(m);
    }
    for (const edit::RadialGradientDef& g : source.radial_gradients) {
        edit::RadialGradientDef m = g;
        m.center_x = map_x(m.center_x);
        m.center_y = map_y(m.center_y);
        m.radius_x = m.radius_x * f.sx;
        m.radius_y = m.radius_y * f.sy;
        m.feather = m.feather * f.sx;
        // The whole extent is tested, not just the centre: centre 0.9 with radius 0.2 reaches 1.1
        // and is dropped.
        if (in_frame(m.center_x - m.radius_x) && in_frame(m.center_x + m.radius_x) &&
            in_frame(m.center_y - m.radius_y) && in_frame(m.center_y + m.radius_y))
            carried.radial_gradients.push_back(m);
    }
    for (const edit::AiMaskRef& a : source.ai_masks) {
        warnings.push_back("AI mask \"" + a.label + "\" could not be transferred " + kEmDash +
                           " regenerate it on the target image");
    }
    return out;
}

std::pair<EditSettings, std::vector<std::string>> merge_into_target(const EditSettings& source,
                                                                    const EditSettings& target,
                                                                    const edit::SyncSelection& sel, SyncPolicy policy,
                                                                    std::uint32_t source_width,
                                                                    std::uint32_t source_height,
                                                                    std::uint32_t target_width,
                                                                    std::uint32_t target_height) {
    std::pair<EditSettings, std::vector<std::string>> out{target, {}};
    // Returning here also skips the mask transfer, so a skipped target has no warnings. Past this
    // point a policy other than Overwrite is treated as a merge.
    if (policy == SyncPolicy::Skip) return out;
    EditSettings& r = out.first;
    const bool overwrite = policy == SyncPolicy::Overwrite;

    if (sel.basic_tone) {
        if (overwrite) {
            r.basic_tone = source.basic_tone;
        } else {
            edit::BasicTone& t = r.basic_tone;
            const edit::BasicTone& s = source.basic_tone;
            // The first element spells out std::pair to fix the list's type, which lets the others
            // be plain braces. Each pair holds a pointer into r and a source value. Merging adds,
            // so it is not idempotent: exposure 0.5 merged with 0.3 gives 0.8, and merging again
            // gives 1.1. The sums are not clamped here.
            for (auto [into, from] : {std::pair{&t.exposure, s.exposure}, {&t.contrast, s.contrast},
                                      {&t.highlights, s.highlights}, {&t.shadows, s.shadows}, {&t.whites, s.whites},
                                      {&t.blacks, s.blacks}, {&t.clarity, s.clarity}, {&t.dehaze, s.dehaze},
                                      {&t.vibrance, s.vibrance}, {&t.saturation, s.saturation}})
                add_each(*into, from);
        }
    }
    if (sel.white_balance) {
        if (overwrite) {
            r.white_balance = source.white_balance;
        } else {
            add_each(r.white_balance.temperature, source.white_balance.temperature);
            add_each(r.white_balance.tint, source.white_balance.tint);
        }
    }
    if (sel.tone_curve) {
        if (overwrite) {
            r.tone_curve = source.tone_curve;
        } else {
            edit::ToneCurve& t = r.tone_curve;
            const edit::ToneCurve& s = source.tone_curve;
            add_each(t.highlights, s.highlights);
            add_each(t.lights, s.lights);
            add_each(t.darks, s.darks);
            add_each(t.shadows, s.shadows);
            // Curve points are replaced as a set, not added like the four sliders; a source
            // without points keeps the target's curve.
            if (!s.points.empty()) t.points = s.points;
        }
    }
    if (sel.hsl) {
        if (overwrite) {
            r.hsl = source.hsl;
        } else {
            add_each(r.hsl.hue, source.hsl.hue);
            add_each(r.hsl.saturation, source.hsl.saturation);
            add_each(r.hsl.luminance, source.hsl.luminance);
        }
    }
    if (sel.color_grading) {
        if (overwrite) {
            r.color_grading = source.color_grading;
        } else {
            edit::ColorGrading& t = r.color_grading;
            const edit::ColorGrading& s = source.color_grading;
            for (auto [into, from] :
                 {std::pair{&t.shadows_hue, s.shadows_hue}, {&t.shadows_saturation, s.shadows_saturation},
                  {&t.midtones_hue, s.midtones_hue}, {&t.midtones_saturation, s.midtones_saturation},
                  {&t.highlights_hue, s.highlights_hue}, {&t.highlights_saturation, s.highlights_saturation},
                  {&t.global_hue, s.global_hue}, {&t.global_saturation, s.global_saturation},
                  {&t.balance, s.balance}, {&t.blending, s.blending}})
                add_each(*into, from);
        }
    }
    if (sel.detail) {
        if (overwrite) {
            r.detail = source.detail;
        } else {
            edit::Detail& t = r.detail;
            const edit::Detail& s = source.detail;
            for (auto [into, from] : {std::pair{&t.sharpening, s.sharpening},
                                      {&t.sharpening_radius, s.sharpening_radius},
                                      {&t.sharpening_detail, s.sharpening_detail},
                                      {&t.noise_reduction_luminance, s.noise_reduction_luminance},
                                      {&t.noise_reduction_color, s.noise_reduction_color}})
                add_each(*into, from);
        }
    }
    if (sel.lens_correction) {
        if (overwrite) {
            r.lens_correction = source.lens_correction;
        } else {
            edit::LensCorrection& t = r.lens_correction;
            const edit::LensCorrection& s = source.lens_correction;
            // With a logical or, a merge can switch the profile on but never off.
            t.profile_enabled = t.profile_enabled || s.profile_enabled;
            add_each(t.distortion, s.distortion);
            add_each(t.vignetting, s.vignetting);
            add_each(t.chromatic_aberration_red, s.chromatic_aberration_red);
            add_each(t.chromatic_aberration_blue, s.chromatic_aberration_blue);
        }
    }
    if (sel.crop_rotation) {
        if (overwrite) {
            r.crop_rotation = source.crop_rotation;
        } else {
            edit::CropRotation& t = r.crop_rotation;
            const edit::CropRotation& s = source.crop_rotation;
            // A full-frame source crop means there is no crop to pass on, so the target's stays.
            // Rotation is added: 2 degrees onto 1 gives 3.
            if (!is_full_frame(s.crop)) t.crop = s.crop;
            add_each(t.rotation_degrees, s.rotation_degrees);
            // Flips are combined with or, not toggled: when both images are flipped, the result
            // stays flipped.
            t.flip_horizontal = t.flip_horizontal || s.flip_horizontal;
            t.flip_vertical = t.flip_vertical || s.flip_vertical;
            if (s.aspect_ratio) t.aspect_ratio = s.aspect_ratio;
        }
    }
    if (sel.metadata) {
        if (overwrite) r.metadata = source.metadata;
        else merge_metadata(r.metadata, source.metadata);
    }
    if (sel.local_adjustments) {
        auto [carried, warnings] = transfer_local_masks(source.local_adjustments, source_width, source_height,
                                                        target_width, target_height);
        // Warnings are passed on under both policies, as they describe the transfer and not the
        // way its result is stored.
        out.second = std::move(warnings);
        edit::LocalAdjustments& t = r.local_adjustments;
        if (overwrite) {
            // Replaces the target's whole set, its AI masks included, because carried never holds
            // any.
            t = std::move(carried);
        } else {
            // Moving the elements out is fine because carried is local to this block. The target's
            // own items come first. AI masks are not appended, so a merge leaves the target's as
            // they were.
            auto append = [](auto& into, auto& from) {
                into.insert(into.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
            };
            append(t.brush_strokes, carried.brush_strokes);
            append(t.linear_gradients, carried.linear_gradients);
            append(t.radial_gradients, carried.radial_gradients);
        }
    }
    return out;
}

}  // namespace corlith::session
