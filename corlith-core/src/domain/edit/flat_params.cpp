#include "domain/edit/flat_params.hpp"

#include <array>
#include <utility>

#include "domain/json/record.hpp"

namespace corlith::edit {
namespace {

struct FlatName {
    std::string_view name;
    float* (*field)(EditSettings&);
};

#define FLAT(name_, path_) FlatName{name_, [](EditSettings& s) { return &s.path_; }}

constexpr std::array kFlatNames{
    FLAT("temperature", white_balance.temperature),
    FLAT("tint", white_balance.tint),
    FLAT("exposure", basic_tone.exposure),
    FLAT("contrast", basic_tone.contrast),
    FLAT("highlights", basic_tone.highlights),
    FLAT("shadows", basic_tone.shadows),
    FLAT("whites", basic_tone.whites),
    FLAT("blacks", basic_tone.blacks),
    FLAT("vibrance", basic_tone.vibrance),
    FLAT("saturation", basic_tone.saturation),
    FLAT("clarity", basic_tone.clarity),
    FLAT("dehaze", basic_tone.dehaze),
    FLAT("cg_shadows_hue", color_grading.shadows_hue),
    FLAT("cg_shadows_saturation", color_grading.shadows_saturation),
    FLAT("cg_midtones_hue", color_grading.midtones_hue),
    FLAT("cg_midtones_saturation", color_grading.midtones_saturation),
    FLAT("cg_highlights_hue", color_grading.highlights_hue),
    FLAT("cg_highlights_saturation", color_grading.highlights_saturation),
    FLAT("cg_global_hue", color_grading.global_hue),
    FLAT("cg_global_saturation", color_grading.global_saturation),
    FLAT("cg_blending", color_grading.blending),
    FLAT("cg_balance", color_grading.balance),
    FLAT("sharpening", detail.sharpening),
    FLAT("noise_reduction_luminance", detail.noise_reduction_luminance),
    FLAT("noise_reduction_color", detail.noise_reduction_color),
};
static_assert(kFlatNames.size() == 25);

#undef FLAT

// Curves are written as lists of [x,y] pairs, the tone-curve section's point form.
struct CurvePointsCodec {
    using Pairs = std::vector<std::pair<float, float>>;
    static std::string expected() { return "a sequence"; }
    static dag::CurvePoints from_pairs(const Pairs& pairs) {
        dag::CurvePoints out;
        out.reserve(pairs.size());
        for (auto [x, y] : pairs) out.push_back({x, y});
        return out;
    }
    static bool read(json::Reader& r, dag::CurvePoints& out) {
        Pairs pairs;
        if (!json::Codec<Pairs>::read(r, pairs)) return false;
        out = from_pairs(pairs);
        return true;
    }
    static bool read_tree(json::Value&& v, dag::CurvePoints& out, std::string& err) {
        Pairs pairs;
        if (!json::Codec<Pairs>::read_tree(std::move(v), pairs, err)) return false;
        out = from_pairs(pairs);
        return true;
    }
    static void write(json::TextOut& o, const dag::CurvePoints& points) {
        o.s.push_back('[');
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (i) o.s.push_back(',');
            o.s.push_back('[');
            json::write_f32(o.s, points[i].x);
            o.s.push_back(',');
            json::write_f32(o.s, points[i].y);
            o.s.push_back(']');
        }
        o.s.push_back(']');
    }
    static json::Value to_value(const dag::CurvePoints& points) {
        json::Array a;
        a.reserve(points.size());
        for (const auto& p : points)
            a.push_back(json::Value(json::Array{json::Value(double{p.x}), json::Value(double{p.y})}));
        return json::Value(std::move(a));
    }
};

// A one-byte number 0 to 3 written by its name.
template <class E, const std::array<std::string_view, 4>& Names> struct NamedByteCodec {
    static std::string expected() { return "a string"; }
    static bool from_name(std::string_view name, E& out) {
        for (std::size_t i = 0; i < Names.size(); ++i) {
            if (Names[i] == name) {
                out = static_cast<E>(i);
                return true;
            }
        }
        return false;
    }
    static bool read(json::Reader& r, E& out) {
        std::string name;
        if (!json::Codec<std::string>::read(r, name)) return false;
        if (!from_name(name, out)) return r.fail_after(json::unknown_variant(name, Names));
        return true;
    }
    static bool read_tree(json::Value&& v, E& out, std::string& err) {
        std::string name;
        if (!json::Codec<std::string>::read_tree(std::move(v), name, err)) return false;
        if (!from_name(name, out)) {
            err = json::unknown_variant(name, Names);
            return false;
        }
        return true;
    }
    static std::string_view name_of(E v) {
        auto i = static_cast<std::size_t>(v);
        return i < Names.size() ? Names[i] : Names[0];
    }
    static void write(json::TextOut& o, E v) { json::write_string(o.s, name_of(v)); }
    static json::Value to_value(E v) { return json::Value(name_of(v)); }
};

constexpr std::array<std::string_view, 4> kOutputProfiles{"SRgb", "AdobeRgb", "ProPhotoRgb", "DisplayP3"};
constexpr std::array<std::string_view, 4> kRenderingIntents{"Perceptual", "RelativeColorimetric",
                                                            "AbsoluteColorimetric", "Saturation"};
using OutputProfileCodec = NamedByteCodec<dag::OutputProfile, kOutputProfiles>;
using RenderingIntentCodec = NamedByteCodec<dag::RenderingIntent, kRenderingIntents>;

}  // namespace
}  // namespace corlith::edit

namespace corlith::json {

namespace e = corlith::edit;
using P = corlith::dag::NodeParams;

template <> struct Record<P> {
    static constexpr std::string_view name = "NodeParams";
    static constexpr auto fields = std::tuple{
        field<&P::temperature>("temperature"),
        field<&P::tint>("tint"),
        field<&P::exposure>("exposure"),
        field<&P::contrast>("contrast"),
        field<&P::highlights>("highlights"),
        field<&P::shadows>("shadows"),
        field<&P::whites>("whites"),
        field<&P::blacks>("blacks"),
        field<&P::vibrance>("vibrance"),
        field<&P::saturation>("saturation"),
        field<&P::clarity>("clarity"),
        field<&P::dehaze>("dehaze"),
        field<&P::tone_curve_enabled>("tone_curve_enabled"),
        field_as<&P::tone_curve_points, e::CurvePointsCodec>("tone_curve_points"),
        field_as<&P::tone_curve_r, e::CurvePointsCodec>("tone_curve_r"),
        field_as<&P::tone_curve_g, e::CurvePointsCodec>("tone_curve_g"),
        field_as<&P::tone_curve_b, e::CurvePointsCodec>("tone_curve_b"),
        field<&P::hsl_enabled>("hsl_enabled"),
        field<&P::hsl_red_hue>("hsl_red_hue"),
        field<&P::hsl_red_saturation>("hsl_red_saturation"),
        field<&P::hsl_red_luminance>("hsl_red_luminance"),
        field<&P::hsl_orange_hue>("hsl_orange_hue"),
        field<&P::hsl_orange_saturation>("hsl_orange_saturation"),
        field<&P::hsl_orange_luminance>("hsl_orange_luminance"),
        field<&P::hsl_yellow_hue>("hsl_yellow_hue"),
        field<&P::hsl_yellow_saturation>("hsl_yellow_saturation"),
        field<&P::hsl_yellow_luminance>("hsl_yellow_luminance"),
        field<&P::hsl_green_hue>("hsl_green_hue"),
        field<&P::hsl_green_saturation>("hsl_green_saturation"),
        field<&P::hsl_green_luminance>("hsl_green_luminance"),
        field<&P::hsl_aqua_hue>("hsl_aqua_hue"),
        field<&P::hsl_aqua_saturation>("hsl_aqua_saturation"),
        field<&P::hsl_aqua_luminance>("hsl_aqua_luminance"),
        field<&P::hsl_blue_hue>("hsl_blue_hue"),
        field<&P::hsl_blue_saturation>("hsl_blue_saturation"),
        field<&P::hsl_blue_luminance>("hsl_blue_luminance"),
        field<&P::hsl_purple_hue>("hsl_purple_hue"),
        field<&P::hsl_purple_saturation>("hsl_purple_saturation"),
        field<&P::hsl_purple_luminance>("hsl_purple_luminance"),
        field<&P::hsl_magenta_hue>("hsl_magenta_hue"),
        field<&P::hsl_magenta_saturation>("hsl_magenta_saturation"),
        field<&P::hsl_magenta_luminance>("hsl_magenta_luminance"),
        field<&P::color_grading_enabled>("color_grading_enabled"),
        field<&P::cg_shadow_hue>("cg_shadow_hue"),
        field<&P::cg_shadow_saturation>("cg_shadow_saturation"),
        field<&P::cg_midtone_hue>("cg_midtone_hue"),
        field<&P::cg_midtone_saturation>("cg_midtone_saturation"),
        field<&P::cg_highlight_hue>("cg_highlight_hue"),
        field<&P::cg_highlight_saturation>("cg_highlight_saturation"),
        field<&P::cg_global_hue>("cg_global_hue"),
        field<&P::cg_global_saturation>("cg_global_saturation"),
        field<&P::cg_blending>("cg_blending"),
        field<&P::cg_balance>("cg_balance"),
        field<&P::sharpening_amount>("sharpening_amount"),
        field<&P::sharpening_radius>("sharpening_radius"),
        field<&P::sharpening_detail>("sharpening_detail"),
        field<&P::sharpening_masking>("sharpening_masking"),
        field<&P::noise_reduction_luminance>("noise_reduction_luminance"),
        field<&P::noise_reduction_color>("noise_reduction_color"),
        field<&P::noise_reduction_detail>("noise_reduction_detail"),
        field<&P::enable_lens_profile>("enable_lens_profile"),
        field<&P::enable_distortion_correction>("enable_distortion_correction"),
        field<&P::enable_vignetting_correction>("enable_vignetting_correction"),
        field<&P::enable_ca_correction>("enable_ca_correction"),
        field<&P::crop_left>("crop_left"),
        field<&P::crop_top>("crop_top"),
        field<&P::crop_right>("crop_right"),
        field<&P::crop_bottom>("crop_bottom"),
        field<&P::rotation>("rotation"),
        field<&P::flip_horizontal>("flip_horizontal"),
        field<&P::flip_vertical>("flip_vertical"),
        field_as<&P::output_profile, e::OutputProfileCodec>("output_profile"),
        field<&P::soft_proofing_enabled>("soft_proofing_enabled"),
        field<&P::soft_proof_profile>("soft_proof_profile", Presence::Optional),
        field<&P::gamut_warning_enabled>("gamut_warning_enabled"),
        field_as<&P::rendering_intent, e::RenderingIntentCodec>("rendering_intent"),
    };
};
static_assert(std::tuple_size_v<decltype(Record<P>::fields)> == 76);

}  // namespace corlith::json

namespace corlith::edit {

bool apply_flat_param(EditSettings& settings, std::string_view name, float value) {
    for (const FlatName& f : kFlatNames) {
        if (f.name == name) {
            *f.field(settings) = value;
            return true;
        }
    }
    return false;
}

std::string serialize_flat_param_map(const dag::NodeParams& params) {
    std::string out;
    out.reserve(2048);
    // No member is a path: the write cannot fail.
    (void)json::append_text(out, params);
    return out;
}

}  // namespace corlith::edit
