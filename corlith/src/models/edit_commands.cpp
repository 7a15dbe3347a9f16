/*
 * Writes edit commands, catalogue queries, layer parameters and looks as JSON text, and reads a
 * stored preset package into a Look. The functions at the end mostly copy a model into a private
 * struct and pass it to codecs::writeText, with the keys given by the tables specialised in
 * corlith::json. A look is not copied first: its own codec walks the parameter table and reuses
 * two section tables. Reading runs from nested sections, through readText, into the rows of
 * Look::values. The specialisations stand before those functions because a template must be
 * specialised before its first use.
 */
#include "models/edit_commands.hpp"

#include "models/json_codecs.hpp"

namespace m = corlith::models;
using corlith::json::field;
using corlith::json::field_as;
using D = corlith::json::Presence;

namespace corlith::models {
namespace {

// adjustToneJson fills this by position and both values have the same type, so swapping old_value
// and new_value here would still compile and send them reversed.
struct ToneDeltaJson {
    QString param_id;
    ToneValue old_value;
    ToneValue new_value;
};
struct AdjustToneJson {
    std::vector<ToneDeltaJson> deltas;
    QString label;
};
using AdjustToneCommand = std::variant<AdjustToneJson>;

// The initial values are sent as they are for the old side of a crop: cropRotateJson never sets
// old_crop, so it goes out as x 0, y 0, width 1, height 1.
struct CropRectJson {
    double x = 0;
    double y = 0;
    double width = 1;
    double height = 1;
};
// Has the same keys as NewRotationJson but whole degrees. The old side stays at 0 with no flips,
// while the new side has to carry fractions such as 1.5.
struct OldRotationJson {
    std::int32_t degrees = 0;
    bool flip_horizontal = false;
    bool flip_vertical = false;
};
struct NewRotationJson {
    double degrees = 0;
    bool flip_horizontal = false;
    bool flip_vertical = false;
};
struct CropRotateJson {
    CropRectJson old_crop;
    CropRectJson new_crop;
    OldRotationJson old_rotation;
    NewRotationJson new_rotation;
};
using CropRotateCommand = std::variant<CropRotateJson>;

// catalogQueryJson sets text, limit, sort and sort_descending; the rating, colour label, flag and
// folder filters stay empty optionals in what it writes.
struct CatalogQueryJson {
    std::optional<QString> text;
    std::optional<std::int32_t> min_rating;
    std::optional<std::int32_t> color_label;
    std::optional<bool> flag;
    std::optional<QString> folder;
    std::optional<std::int64_t> limit;
    CatalogSortField sort = CatalogSortField::captureTime;
    bool sort_descending = true;
};

// layerParamsJson fills these nine doubles by position, so a new order here would still compile
// but put values under the wrong keys.
struct LayerParamsJson {
    double exposure = 0, temperature = 0, tint = 0, saturation = 0, sharpness = 0, clarity = 0, noise_reduction = 0,
           highlights = 0, shadows = 0;
};

// The sections of a stored look, read over whatever else the record holds.
struct BasicToneLook {
    double exposure = 0, contrast = 0, highlights = 0, shadows = 0, whites = 0, blacks = 0, clarity = 0, dehaze = 0,
           vibrance = 0, saturation = 0;
};
struct WhiteBalanceLook {
    double temperature = 0, tint = 0;
};
struct ToneCurveLook {
    CurvePoints points, points_r, points_g, points_b;
};
// Three parallel arrays of eight. Look::values holds the same numbers interleaved as hue,
// saturation, luminance for each index, so both the look writer and readPresetLook convert between
// the two layouts.
struct HslLook {
    std::array<double, 8> hue{}, saturation{}, luminance{};
};
// Blending starts at 50 where the others start at 0, so a package without a color_grading section
// yields 50 for cg_blending.
struct ColorGradingLook {
    double shadows_hue = 0, shadows_saturation = 0, midtones_hue = 0, midtones_saturation = 0, highlights_hue = 0,
           highlights_saturation = 0, global_hue = 0, global_saturation = 0, balance = 0, blending = 50;
};
struct DetailLook {
    double sharpening = 0, noise_reduction_luminance = 0, noise_reduction_color = 0;
};
// The members' own initial values serve for a section that the package leaves out. They also win
// over the defaults in kParams, because readPresetLook copies every member, stored or not.
struct SettingsLook {
    BasicToneLook basic_tone;
    WhiteBalanceLook white_balance;
    ToneCurveLook tone_curve;
    HslLook hsl;
    ColorGradingLook color_grading;
    DetailLook detail;
};
struct PresetBodyLook {
    SettingsLook settings;
};
struct PresetPackageLook {
    PresetBodyLook preset;
};

// A saved look: its own writer over the parameter table (the flat names are the ids of its first 25
// rows), then the two sections.
struct LookJson {
    // Borrowed, and dereferenced without a null test: the Look must outlive the write.
    const Look* look;
};

}  // namespace
}  // namespace corlith::models

namespace corlith::json {

// [x, y]
template <>
struct Codec<m::CurvePoint> {
    using Pair = Codec<std::pair<double, double>>;
    static std::string expected() { return Pair::expected(); }
    // Reads into a local pair first, so a failed read leaves `out` as it was; read_tree keeps the
    // same rule.
    static bool read(Reader& r, m::CurvePoint& out) {
        std::pair<double, double> p;
        if (!Pair::read(r, p)) return false;
        out = {p.first, p.second};
        return true;
    }
    static bool read_tree(Value&& v, m::CurvePoint& out, std::string& err) {
        std::pair<double, double> p;
        if (!Pair::read_tree(std::move(v), p, err)) return false;
        out = {p.first, p.second};
        return true;
    }
    static void write(TextOut& o, const m::CurvePoint& v) { Pair::write(o, std::pair<double, double>{v.x, v.y}); }
    static Value to_value(const m::CurvePoint& v) { return Pair::to_value(std::pair<double, double>{v.x, v.y}); }
};

// A number, or a curve's points: written only.
template <>
struct Codec<m::ToneValue> {
    static std::string expected() { return "a number or a curve"; }
    // Nothing in the output says which kind it is: a number is written bare, such as 0.5, and a
    // curve as its list of points. Whatever is not a double is taken to be a curve, so a third
    // alternative in ToneValue would make std::get throw here and in to_value.
    static void write(TextOut& o, const m::ToneValue& v) {
        if (const double* d = std::get_if<double>(&v)) write_f64(o.s, *d);
        else Codec<m::CurvePoints>::write(o, std::get<m::CurvePoints>(v));
    }
    static Value to_value(const m::ToneValue& v) {
        if (const double* d = std::get_if<double>(&v)) return Value(*d);
        return Codec<m::CurvePoints>::to_value(std::get<m::CurvePoints>(v));
    }
    // Fails without touching the value, so a delta can't come back from text with its tone values
    // silently missing.
    static bool read(Reader& r, m::ToneValue&) { return r.fail("tone values are written only"); }
    static bool read_tree(Value&&, m::ToneValue&, std::string& err) {
        err = "tone values are written only";
        return false;
    }
};

template <>
struct Enum<m::CatalogSortField> {
    // The strings carry no enumerator names, so only their position ties them to CatalogSortField;
    // the order here and in the enum must change together.
    static constexpr std::array<std::string_view, 4> names{"capture_time", "import_time", "file_name", "modified_time"};
};

template <>
struct Record<m::ToneDeltaJson> {
    static constexpr std::string_view name = "ParameterDelta";
    static constexpr auto fields = std::tuple{
        field<&m::ToneDeltaJson::param_id>("param_id"),
        field<&m::ToneDeltaJson::old_value>("old_value"),
        field<&m::ToneDeltaJson::new_value>("new_value"),
    };
};
template <>
struct Record<m::AdjustToneJson> {
    static constexpr std::string_view name = "AdjustTone";
    static constexpr auto fields = std::tuple{
        field<&m::AdjustToneJson::deltas>("deltas"),
        field<&m::AdjustToneJson::label>("label"),
    };
};
// One name for the one alternative of AdjustToneCommand. The command goes through a variant, not
// as a bare struct, so that this name is attached to its body.
template <>
struct Variant<m::AdjustToneCommand> {
    static constexpr std::string_view name = "Command";
    static constexpr std::array<std::string_view, 1> names{"AdjustTone"};
};

template <>
struct Record<m::CropRectJson> {
    static constexpr std::string_view name = "CropRect";
    static constexpr auto fields = std::tuple{
        field<&m::CropRectJson::x>("x"),
        field<&m::CropRectJson::y>("y"),
        field<&m::CropRectJson::width>("width"),
        field<&m::CropRectJson::height>("height"),
    };
};
template <>
struct Record<m::OldRotationJson> {
    static constexpr std::string_view name = "Rotation";
    static constexpr auto fields = std::tuple{
        field<&m::OldRotationJson::degrees>("degrees"),
        field<&m::OldRotationJson::flip_horizontal>("flip_horizontal"),
        field<&m::OldRotationJson::flip_vertical>("flip_vertical"),
    };
};
template <>
struct Record<m::NewRotationJson> {
    static constexpr std::string_view name = "Rotation";
    static constexpr auto fields = std::tuple{
        field<&m::NewRotationJson::degrees>("degrees"),
        field<&m::NewRotationJson::flip_horizontal>("flip_horizontal"),
        field<&m::NewRotationJson::flip_vertical>("flip_vertical"),
    };
};
template <>
struct Record<m::CropRotateJson> {
    static constexpr std::string_view name = "CropRotate";
    static constexpr auto fields = std::tuple{
        field<&m::CropRotateJson::old_crop>("old_crop"),
        field<&m::CropRotateJson::new_crop>("new_crop"),
        field<&m::CropRotateJson::old_rotation>("old_rotation"),
        field<&m::CropRotateJson::new_rotation>("new_rotation"),
    };
};
template <>
struct Variant<m::CropRotateCommand> {
    static constexpr std::string_view name = "Command";
    static constexpr std::array<std::string_view, 1> names{"CropRotate"};
};

template <>
struct Record<m::CatalogQueryJson> {
    static constexpr std::string_view name = "CatalogQuery";
    static constexpr auto fields = std::tuple{
        field<&m::CatalogQueryJson::text>("text"),
        field<&m::CatalogQueryJson::min_rating>("min_rating"),
        field<&m::CatalogQueryJson::color_label>("color_label"),
        field<&m::CatalogQueryJson::flag>("flag"),
        field<&m::CatalogQueryJson::folder>("folder"),
        field<&m::CatalogQueryJson::limit>("limit"),
        field<&m::CatalogQueryJson::sort>("sort"),
        field<&m::CatalogQueryJson::sort_descending>("sort_descending"),
    };
};

template <>
struct Record<m::LayerParamsJson> {
    static constexpr std::string_view name = "LocalAdjustmentParams";
    static constexpr auto fields = std::tuple{
        field<&m::LayerParamsJson::exposure>("exposure"),
        field<&m::LayerParamsJson::temperature>("temperature"),
        field<&m::LayerParamsJson::tint>("tint"),
        field<&m::LayerParamsJson::saturation>("saturation"),
        field<&m::LayerParamsJson::sharpness>("sharpness"),
        field<&m::LayerParamsJson::clarity>("clarity"),
        field<&m::LayerParamsJson::noise_reduction>("noise_reduction"),
        field<&m::LayerParamsJson::highlights>("highlights"),
        field<&m::LayerParamsJson::shadows>("shadows"),
    };
};

template <>
struct Record<m::BasicToneLook> {
    static constexpr std::string_view name = "BasicTone";
    static constexpr auto fields = std::tuple{
        field<&m::BasicToneLook::exposure>("exposure", D::Defaulted),
        field<&m::BasicToneLook::contrast>("contrast", D::Defaulted),
        field<&m::BasicToneLook::highlights>("highlights", D::Defaulted),
        field<&m::BasicToneLook::shadows>("shadows", D::Defaulted),
        field<&m::BasicToneLook::whites>("whites", D::Defaulted),
        field<&m::BasicToneLook::blacks>("blacks", D::Defaulted),
        field<&m::BasicToneLook::clarity>("clarity", D::Defaulted),
        field<&m::BasicToneLook::dehaze>("dehaze", D::Defaulted),
        field<&m::BasicToneLook::vibrance>("vibrance", D::Defaulted),
        field<&m::BasicToneLook::saturation>("saturation", D::Defaulted),
    };
    static constexpr bool object_only = true;
};
template <>
struct Record<m::WhiteBalanceLook> {
    static constexpr std::string_view name = "WhiteBalance";
    static constexpr auto fields = std::tuple{
        field<&m::WhiteBalanceLook::temperature>("temperature", D::Defaulted),
        field<&m::WhiteBalanceLook::tint>("tint", D::Defaulted),
    };
    static constexpr bool object_only = true;
};
// Used in both directions: the package reader takes its curves from here and the look codec writes
// with it, so a renamed key changes both formats. The combined curve also has the second name
// points_rgb; the channel curves have one name each.
template <>
struct Record<m::ToneCurveLook> {
    static constexpr std::string_view name = "ToneCurve";
    static constexpr auto fields = std::tuple{
        field<&m::ToneCurveLook::points>("points", D::Defaulted, "points_rgb"),
        field<&m::ToneCurveLook::points_r>("points_r", D::Defaulted),
        field<&m::ToneCurveLook::points_g>("points_g", D::Defaulted),
        field<&m::ToneCurveLook::points_b>("points_b", D::Defaulted),
    };
    static constexpr bool object_only = true;
};
// Shared with the look codec like the tone curve table, so these keys appear both in stored
// packages and in written looks.
template <>
struct Record<m::HslLook> {
    static constexpr std::string_view name = "Hsl";
    static constexpr auto fields = std::tuple{
        field<&m::HslLook::hue>("hue", D::Defaulted),
        field<&m::HslLook::saturation>("saturation", D::Defaulted),
        field<&m::HslLook::luminance>("luminance", D::Defaulted),
    };
    static constexpr bool object_only = true;
};
template <>
struct Record<m::ColorGradingLook> {
    static constexpr std::string_view name = "ColorGrading";
    static constexpr auto fields = std::tuple{
        field<&m::ColorGradingLook::shadows_hue>("shadows_hue", D::Defaulted),
        field<&m::ColorGradingLook::shadows_saturation>("shadows_saturation", D::Defaulted),
        field<&m::ColorGradingLook::midtones_hue>("midtones_hue", D::Defaulted),
        field<&m::ColorGradingLook::midtones_saturation>("midtones_saturation", D::Defaulted),
        field<&m::ColorGradingLook::highlights_hue>("highlights_hue", D::Defaulted),
        field<&m::ColorGradingLook::highlights_saturation>("highlights_saturation", D::Defaulted),
        field<&m::ColorGradingLook::global_hue>("global_hue", D::Defaulted),
        field<&m::ColorGradingLook::global_saturation>("global_saturation", D::Defaulted),
        field<&m::ColorGradingLook::balance>("balance", D::Defaulted),
        field<&m::ColorGradingLook::blending>("blending", D::Defaulted),
    };
    static constexpr bool object_only = true;
};
template <>
struct Record<m::DetailLook> {
    static constexpr std::string_view name = "Detail";
    static constexpr auto fields = std::tuple{
        field<&m::DetailLook::sharpening>("sharpening", D::Defaulted),
        field<&m::DetailLook::noise_reduction_luminance>("noise_reduction_luminance", D::Defaulted),
        field<&m::DetailLook::noise_reduction_color>("noise_reduction_color", D::Defaulted),
    };
    static constexpr bool object_only = true;
};
template <>
struct Record<m::SettingsLook> {
    static constexpr std::string_view name = "EditSettings";
    static constexpr auto fields = std::tuple{
        field<&m::SettingsLook::basic_tone>("basic_tone", D::Defaulted),
        field<&m::SettingsLook::white_balance>("white_balance", D::Defaulted),
        field<&m::SettingsLook::tone_curve>("tone_curve", D::Defaulted),
        field<&m::SettingsLook::hsl>("hsl", D::Defaulted),
        field<&m::SettingsLook::color_grading>("color_grading", D::Defaulted),
        field<&m::SettingsLook::detail>("detail", D::Defaulted),
    };
    static constexpr bool object_only = true;
};
// Unlike the sections beneath it, `settings` is not marked Defaulted, and neither is `preset` in
// the package record; these two levels are not declared as ones that may be left out.
template <>
struct Record<m::PresetBodyLook> {
    static constexpr std::string_view name = "InternalPreset";
    static constexpr auto fields = std::tuple{field<&m::PresetBodyLook::settings>("settings")};
    static constexpr bool object_only = true;
};
template <>
struct Record<m::PresetPackageLook> {
    static constexpr std::string_view name = "PresetPackage";
    static constexpr auto fields = std::tuple{field<&m::PresetPackageLook::preset>("preset")};
    static constexpr bool object_only = true;
};

template <>
struct Codec<m::LookJson> {
    static std::string expected() { return "a look"; }
    // Builds one object by hand: the flat parameters first, then `hsl` and `tone_curve` as nested
    // objects. The rows below kHslFirst become keys of the outer object, so none of their ids may
    // be "hsl" or "tone_curve".
    static void write(TextOut& o, const m::LookJson& v) {
        const m::Look& look = *v.look;
        o.s.push_back('{');
        // The id and the value are taken at the same row, so Look::values must keep the order of
        // kParams.
        for (std::size_t row = 0; row < m::kHslFirst; ++row) {
            if (row > 0) o.s.push_back(',');
            write_string(o.s, m::kParams[row].id);
            o.s.push_back(':');
            write_f64(o.s, look.values[row]);
        }
        m::HslLook hsl;
        // Splits the interleaved rows into the three arrays. With kHslFirst at 25, c = 2 takes hue
        // from row 31, saturation from 32 and luminance from 33, and c = 7 ends at row 48.
        for (std::size_t c = 0; c < 8; ++c) {
            hsl.hue[c] = look.values[m::kHslFirst + 3 * c];
            hsl.saturation[c] = look.values[m::kHslFirst + 3 * c + 1];
            hsl.luminance[c] = look.values[m::kHslFirst + 3 * c + 2];
        }
        // The leading comma relies on at least one flat row having been written before it.
        o.s.append(",\"hsl\":");
        Codec<m::HslLook>::write(o, hsl);
        o.s.append(",\"tone_curve\":");
        // Filled by position: curve 0 is the combined one, then red, green and blue, the same
        // order as in readPresetLook.
        Codec<m::ToneCurveLook>::write(o, m::ToneCurveLook{look.curves[0], look.curves[1], look.curves[2], look.curves[3]});
        o.s.push_back('}');
    }
    // The tree form holds nothing of the look; its data goes out through write alone.
    static Value to_value(const m::LookJson&) { return Value(); }
    static bool read(Reader& r, m::LookJson&) { return r.fail("looks are written only"); }
    static bool read_tree(Value&&, m::LookJson&, std::string& err) {
        err = "looks are written only";
        return false;
    }
};

}  // namespace corlith::json

namespace corlith::models {

// The deltas are copied in the order given, duplicates included. An empty list still produces a
// command, with no deltas in it.
QString adjustToneJson(const std::vector<ToneDelta>& deltas, const QString& label) {
    AdjustToneJson body;
    body.label = label;
    body.deltas.reserve(deltas.size());
    for (const ToneDelta& d : deltas) body.deltas.push_back({d.paramId, d.oldValue, d.newValue});
    return codecs::writeText(AdjustToneCommand{std::move(body)});
}

// Only the new crop and rotation come from `c`. The old ones keep their initial values whatever
// the crop was before, so the text can't be used to find the earlier state.
QString cropRotateJson(const CropState& c) {
    CropRotateJson body;
    body.new_crop = {c.x, c.y, c.width, c.height};
    body.new_rotation = {c.degrees, c.flipHorizontal, c.flipVertical};
    return codecs::writeText(CropRotateCommand{body});
}

QString catalogQueryJson(const CatalogQuery& q) {
    CatalogQueryJson body;
    body.text = q.text;
    body.limit = q.limit;
    body.sort = q.sort;
    body.sort_descending = q.sortDescending;
    return codecs::writeText(body);
}

// The 0.0 in seventh place is noise_reduction, which is always sent as zero; it also keeps
// highlights and shadows in their own positions.
QString layerParamsJson(const MaskLayer& l) {
    return codecs::writeText(LayerParamsJson{l.exposure, l.temperature, l.tint, l.saturation, l.sharpness, l.clarity,
                                             0.0, l.highlights, l.shadows});
}

// The pointer is needed only during this call, as the result is a finished text. That text has
// flat keys, while readPresetLook expects preset, settings and sections, so the one can't be fed
// to the other.
QString presetLookJson(const Look& look) { return codecs::writeText(LookJson{&look}); }

// A package that can't be read returns the reader's error and no Look. Otherwise every row starts
// at its table default, the stored sections are laid over their rows, and the curves come last.
Outcome<Look> readPresetLook(std::string_view packageJson) {
    auto package = codecs::readText<PresetPackageLook>(packageJson);
    if (!package) return std::unexpected(package.error());
    const SettingsLook& s = package->preset.settings;
    Look look;
    // Gives every row a value before the sections are copied, so a parameter that no step below
    // sets still holds its default from kParams.
    for (std::size_t row = 0; row < kParamCount; ++row) look.values[row] = kParams[row].defaultValue;
    // Finds the row by id, so these calls don't depend on the table's order. The index is used
    // without a range check: every id passed must exist in kParams.
    auto set = [&](const char* id, double v) { look.values[static_cast<std::size_t>(paramIndex(QString::fromLatin1(id)))] = v; };
    const BasicToneLook& b = s.basic_tone;
    set("exposure", b.exposure);
    set("contrast", b.contrast);
    set("highlights", b.highlights);
    set("shadows", b.shadows);
    set("whites", b.whites);
    set("blacks", b.blacks);
    set("clarity", b.clarity);
    set("dehaze", b.dehaze);
    set("vibrance", b.vibrance);
    set("saturation", b.saturation);
    set("temperature", s.white_balance.temperature);
    set("tint", s.white_balance.tint);
    set("sharpening", s.detail.sharpening);
    set("noise_reduction_luminance", s.detail.noise_reduction_luminance);
    set("noise_reduction_color", s.detail.noise_reduction_color);
    // The ids carry a cg_ prefix that the stored keys lack: shadows_hue in the color_grading
    // section becomes cg_shadows_hue.
    const ColorGradingLook& g = s.color_grading;
    set("cg_shadows_hue", g.shadows_hue);
    set("cg_shadows_saturation", g.shadows_saturation);
    set("cg_midtones_hue", g.midtones_hue);
    set("cg_midtones_saturation", g.midtones_saturation);
    set("cg_highlights_hue", g.highlights_hue);
    set("cg_highlights_saturation", g.highlights_saturation);
    set("cg_global_hue", g.global_hue);
    set("cg_global_saturation", g.global_saturation);
    set("cg_balance", g.balance);
    set("cg_blending", g.blending);
    // The reverse of the split in the look codec: hue[2] goes to row 31 when kHslFirst is 25.
    // These rows are reached by arithmetic and not by id, so the hue, saturation, luminance order
    // in kParams matters here.
    for (std::size_t c = 0; c < 8; ++c) {
        look.values[kHslFirst + 3 * c] = s.hsl.hue[c];
        look.values[kHslFirst + 3 * c + 1] = s.hsl.saturation[c];
        look.values[kHslFirst + 3 * c + 2] = s.hsl.luminance[c];
    }
    // Points into `package`, which lives until the function returns, so each curve is copied only
    // once, into the Look.
    const CurvePoints* curves[4] = {&s.tone_curve.points, &s.tone_curve.points_r, &s.tone_curve.points_g,
                                    &s.tone_curve.points_b};
    // Fewer than two points don't make a curve, so an absent, empty or one-point list becomes the
    // identity curve; two points or more are kept as stored.
    for (std::size_t c = 0; c < 4; ++c) look.curves[c] = curves[c]->size() < 2 ? identityCurve() : *curves[c];
    return look;
}

}  // namespace corlith::models
