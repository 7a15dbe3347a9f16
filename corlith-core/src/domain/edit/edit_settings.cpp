/*
 * Turns edit records into JSON text or value trees and back. Each Record specialization pairs a
 * struct's members with their keys, and the macros further down build from it the codec functions
 * that the header declares, so a struct member that is not listed here is neither written nor
 * read. The functions at the end pass a whole EditSettings to the json layer, which reaches the
 * nested sections through their own codecs. Stroke points and curve points are the two special
 * cases: the first has its own text writer, the second borrows the codec of a float pair. No state
 * is shared between calls.
 */
#include "domain/edit/edit_settings.hpp"

#include <cmath>
#include <cstring>

#include "domain/edit/command_names.hpp"
#include "domain/json/text_writer.hpp"

namespace corlith::json {

using D = Presence;
namespace e = corlith::edit;

// The key strings are the stored form and are separate from the member names, so a member can be
// renamed without touching stored records, while a changed key cannot. Defaulted lets a key be
// absent: {"exposure":0.5} reads with the other nine values at 0.
template <> struct Record<e::BasicTone> {
    static constexpr std::string_view name = "BasicTone";
    static constexpr auto fields = std::tuple{
        field<&e::BasicTone::exposure>("exposure", D::Defaulted),
        field<&e::BasicTone::contrast>("contrast", D::Defaulted),
        field<&e::BasicTone::highlights>("highlights", D::Defaulted),
        field<&e::BasicTone::shadows>("shadows", D::Defaulted),
        field<&e::BasicTone::whites>("whites", D::Defaulted),
        field<&e::BasicTone::blacks>("blacks", D::Defaulted),
        field<&e::BasicTone::clarity>("clarity", D::Defaulted),
        field<&e::BasicTone::dehaze>("dehaze", D::Defaulted),
        field<&e::BasicTone::vibrance>("vibrance", D::Defaulted),
        field<&e::BasicTone::saturation>("saturation", D::Defaulted),
    };
};

// The name goes into the "struct WhiteBalance" text of error messages. The key under which this
// section is stored is the one given in EditSettings, white_balance.
template <> struct Record<e::WhiteBalance> {
    static constexpr std::string_view name = "WhiteBalance";
    static constexpr auto fields = std::tuple{
        field<&e::WhiteBalance::temperature>("temperature", D::Defaulted),
        field<&e::WhiteBalance::tint>("tint", D::Defaulted),
    };
};

// The third argument of the points entry is a second key accepted on reading, so a master curve
// stored as points_rgb still lands in points. The four lists hold CurvePoint values and go through
// the pair codec defined below.
template <> struct Record<e::ToneCurve> {
    static constexpr std::string_view name = "ToneCurve";
    static constexpr auto fields = std::tuple{
        field<&e::ToneCurve::highlights>("highlights", D::Defaulted),
        field<&e::ToneCurve::lights>("lights", D::Defaulted),
        field<&e::ToneCurve::darks>("darks", D::Defaulted),
        field<&e::ToneCurve::shadows>("shadows", D::Defaulted),
        field<&e::ToneCurve::points>("points", D::Defaulted, "points_rgb"),
        field<&e::ToneCurve::points_r>("points_r", D::Defaulted),
        field<&e::ToneCurve::points_g>("points_g", D::Defaulted),
        field<&e::ToneCurve::points_b>("points_b", D::Defaulted),
    };
};

// Each member is a fixed array of eight floats, and only the position tells the band: index 0 is
// red and index 3 is green. Reordering the bands would silently change the meaning of stored
// records.
template <> struct Record<e::Hsl> {
    static constexpr std::string_view name = "Hsl";
    static constexpr auto fields = std::tuple{
        field<&e::Hsl::hue>("hue", D::Defaulted),
        field<&e::Hsl::saturation>("saturation", D::Defaulted),
        field<&e::Hsl::luminance>("luminance", D::Defaulted),
    };
};

// In a default record blending is 50 while the other nine values are 0, so a neutral section is
// not all zeros.
template <> struct Record<e::ColorGrading> {
    static constexpr std::string_view name = "ColorGrading";
    static constexpr auto fields = std::tuple{
        field<&e::ColorGrading::shadows_hue>("shadows_hue", D::Defaulted),
        field<&e::ColorGrading::shadows_saturation>("shadows_saturation", D::Defaulted),
        field<&e::ColorGrading::midtones_hue>("midtones_hue", D::Defaulted),
        field<&e::ColorGrading::midtones_saturation>("midtones_saturation", D::Defaulted),
        field<&e::ColorGrading::highlights_hue>("highlights_hue", D::Defaulted),
        field<&e::ColorGrading::highlights_saturation>("highlights_saturation", D::Defaulted),
        field<&e::ColorGrading::global_hue>("global_hue", D::Defaulted),
        field<&e::ColorGrading::global_saturation>("global_saturation", D::Defaulted),
        field<&e::ColorGrading::balance>("balance", D::Defaulted),
        field<&e::ColorGrading::blending>("blending", D::Defaulted),
    };
};

// The order of the tuple is also the order in which the members are written, and the position of
// each value where a record is read from an array. A new field therefore belongs at the end.
template <> struct Record<e::Detail> {
    static constexpr std::string_view name = "Detail";
    static constexpr auto fields = std::tuple{
        field<&e::Detail::sharpening>("sharpening", D::Defaulted),
        field<&e::Detail::sharpening_radius>("sharpening_radius", D::Defaulted),
        field<&e::Detail::sharpening_detail>("sharpening_detail", D::Defaulted),
        field<&e::Detail::noise_reduction_luminance>("noise_reduction_luminance", D::Defaulted),
        field<&e::Detail::noise_reduction_color>("noise_reduction_color", D::Defaulted),
    };
};

template <> struct Record<e::LensCorrection> {
    static constexpr std::string_view name = "LensCorrection";
    static constexpr auto fields = std::tuple{
        field<&e::LensCorrection::profile_enabled>("profile_enabled", D::Defaulted),
        field<&e::LensCorrection::distortion>("distortion", D::Defaulted),
        field<&e::LensCorrection::vignetting>("vignetting", D::Defaulted),
        field<&e::LensCorrection::chromatic_aberration_red>("chromatic_aberration_red", D::Defaulted),
        field<&e::LensCorrection::chromatic_aberration_blue>("chromatic_aberration_blue", D::Defaulted),
    };
};

// None of the four fields is Defaulted, unlike the crop member of CropRotation that holds this
// record. Leaving out the whole crop gives the full frame (0, 0, 1, 1), but a crop that is present
// is not filled in member by member.
template <> struct Record<e::CropRect> {
    static constexpr std::string_view name = "CropRect";
    static constexpr auto fields = std::tuple{
        field<&e::CropRect::x>("x"),
        field<&e::CropRect::y>("y"),
        field<&e::CropRect::width>("width"),
        field<&e::CropRect::height>("height"),
    };
};

// EditSettings does not hold this record: its crop section carries the same three values directly,
// with the angle under rotation_degrees instead of degrees.
template <> struct Record<e::Rotation> {
    static constexpr std::string_view name = "Rotation";
    static constexpr auto fields = std::tuple{
        field<&e::Rotation::degrees>("degrees"),
        field<&e::Rotation::flip_horizontal>("flip_horizontal"),
        field<&e::Rotation::flip_vertical>("flip_vertical"),
    };
};

// aspect_ratio is defaulted rather than optional so that a shorter array form still reads.
template <> struct Record<e::CropRotation> {
    static constexpr std::string_view name = "CropRotation";
    static constexpr auto fields = std::tuple{
        field<&e::CropRotation::crop>("crop", D::Defaulted),
        field<&e::CropRotation::rotation_degrees>("rotation_degrees", D::Defaulted),
        field<&e::CropRotation::flip_horizontal>("flip_horizontal", D::Defaulted),
        field<&e::CropRotation::flip_vertical>("flip_vertical", D::Defaulted),
        field<&e::CropRotation::aspect_ratio>("aspect_ratio", D::Defaulted),
    };
};

// The optional members keep "not set" apart from a real value: a rating of 0 is not the same as no
// rating, and a flag of false is not the same as no flag.
template <> struct Record<e::EditMetadata> {
    static constexpr std::string_view name = "EditMetadata";
    static constexpr auto fields = std::tuple{
        field<&e::EditMetadata::rating>("rating", D::Defaulted),
        field<&e::EditMetadata::color_label>("color_label", D::Defaulted),
        field<&e::EditMetadata::flag>("flag", D::Defaulted),
        field<&e::EditMetadata::keywords>("keywords", D::Defaulted),
        field<&e::EditMetadata::copyright>("copyright", D::Defaulted),
        field<&e::EditMetadata::caption>("caption", D::Defaulted),
    };
};

// Brush strokes, linear gradients, radial gradients and AI masks all embed this record as
// adjustment_params, so a changed key or order here changes the stored form of all four.
template <> struct Record<e::LocalAdjustmentParams> {
    static constexpr std::string_view name = "LocalAdjustmentParams";
    static constexpr auto fields = std::tuple{
        field<&e::LocalAdjustmentParams::exposure>("exposure"),
        field<&e::LocalAdjustmentParams::temperature>("temperature"),
        field<&e::LocalAdjustmentParams::tint>("tint"),
        field<&e::LocalAdjustmentParams::saturation>("saturation"),
        field<&e::LocalAdjustmentParams::sharpness>("sharpness"),
        field<&e::LocalAdjustmentParams::clarity>("clarity"),
        field<&e::LocalAdjustmentParams::noise_reduction>("noise_reduction"),
        field<&e::LocalAdjustmentParams::highlights>("highlights"),
        field<&e::LocalAdjustmentParams::shadows>("shadows"),
    };
};

// Stroke points are most of a large record's text: each point is formatted into one small buffer and
// appended once. Reading and the tree form are those of a list of 3-tuples.
struct StrokePointsCodec : Codec<std::vector<e::StrokePoint>> {
    // Writes one number at p and moves p past it; the caller must have room left in its buffer.
    // JSON has no literal for NaN or infinity, so those become null.
    static void put(char*& p, float v) {
        if (std::isfinite(v)) {
            p += format_f32(p, v);
        } else {
            // Copies the four letters without a terminator, since the buffer is used by length and
            // never as a C string.
            std::memcpy(p, "null", 4);
            p += 4;
        }
    }
    // Hides the write of the base codec, while the other functions are inherited. It takes effect
    // only where this codec is named explicitly, as BrushStroke does with field_as; a plain field
    // of the same vector type would use the general list writer. An empty list gives [].
    static void write(TextOut& o, const std::vector<e::StrokePoint>& points) {
        o.s.push_back('[');
        // Room for one point: 64 characters for each of the three numbers, plus 8 for punctuation,
        // of which at most five are used (a leading comma, two brackets and two inner commas). A
        // longer number format would need a larger buffer.
        char buf[3 * 64 + 8];
        for (std::size_t i = 0; i < points.size(); ++i) {
            char* p = buf;
            // The separator goes in front of every point but the first, so no trailing comma has
            // to be removed. Two points come out as [a,b,c] followed by ,[d,e,f].
            if (i) *p++ = ',';
            *p++ = '[';
            put(p, std::get<0>(points[i]));
            *p++ = ',';
            put(p, std::get<1>(points[i]));
            *p++ = ',';
            put(p, std::get<2>(points[i]));
            *p++ = ']';
            // The length is passed because buf has no terminator and still holds leftovers of
            // earlier, longer points after p.
            o.s.append(buf, static_cast<std::size_t>(p - buf));
        }
        o.s.push_back(']');
    }
};

// The points entry names StrokePointsCodec, so its text is built by the fast writer above, in the
// same list-of-triples form that the inherited reader expects.
template <> struct Record<e::BrushStroke> {
    static constexpr std::string_view name = "BrushStroke";
    static constexpr auto fields = std::tuple{
        field_as<&e::BrushStroke::points, StrokePointsCodec>("points"),
        field<&e::BrushStroke::size>("size"),
        field<&e::BrushStroke::flow>("flow"),
        field<&e::BrushStroke::density>("density"),
        field<&e::BrushStroke::feather>("feather"),
        field<&e::BrushStroke::adjustment_params>("adjustment_params"),
    };
};

template <> struct Record<e::GradientDef> {
    static constexpr std::string_view name = "GradientDef";
    static constexpr auto fields = std::tuple{
        field<&e::GradientDef::start_x>("start_x"),
        field<&e::GradientDef::start_y>("start_y"),
        field<&e::GradientDef::end_x>("end_x"),
        field<&e::GradientDef::end_y>("end_y"),
        field<&e::GradientDef::feather>("feather"),
        field<&e::GradientDef::adjustment_params>("adjustment_params"),
    };
};

// Here invert comes before adjustment_params and is not Defaulted, whereas AiMaskRef has it after
// them and Defaulted. The two orders must not be aligned, since the array form goes by position.
template <> struct Record<e::RadialGradientDef> {
    static constexpr std::string_view name = "RadialGradientDef";
    static constexpr auto fields = std::tuple{
        field<&e::RadialGradientDef::center_x>("center_x"),
        field<&e::RadialGradientDef::center_y>("center_y"),
        field<&e::RadialGradientDef::radius_x>("radius_x"),
        field<&e::RadialGradientDef::radius_y>("radius_y"),
        field<&e::RadialGradientDef::feather>("feather"),
        field<&e::RadialGradientDef::invert>("invert"),
        field<&e::RadialGradientDef::adjustment_params>("adjustment_params"),
    };
};

// The last three fields are Defaulted and stand at the end, so records stored without them still
// read, as an object or as a shorter array.
template <> struct Record<e::AiMaskRef> {
    static constexpr std::string_view name = "AiMaskRef";
    static constexpr auto fields = std::tuple{
        field<&e::AiMaskRef::mask_id>("mask_id"),
        field<&e::AiMaskRef::label>("label"),
        field<&e::AiMaskRef::adjustment_params>("adjustment_params"),
        field<&e::AiMaskRef::invert>("invert", D::Defaulted),
        field<&e::AiMaskRef::target>("target", D::Defaulted),
        field<&e::AiMaskRef::made_by_model>("made_by_model", D::Defaulted),
    };
};

template <> struct Record<e::LocalAdjustments> {
    static constexpr std::string_view name = "LocalAdjustments";
    static constexpr auto fields = std::tuple{
        field<&e::LocalAdjustments::brush_strokes>("brush_strokes", D::Defaulted),
        field<&e::LocalAdjustments::linear_gradients>("linear_gradients", D::Defaulted),
        field<&e::LocalAdjustments::radial_gradients>("radial_gradients", D::Defaulted),
        field<&e::LocalAdjustments::ai_masks>("ai_masks", D::Defaulted),
    };
};

// Only schema_version lacks Defaulted: a record may leave out any of the ten sections, but not its
// version.
template <> struct Record<e::EditSettings> {
    static constexpr std::string_view name = "EditSettings";
    // Unknown members are kept by name, and an array has no names to keep, so this record is read
    // from an object alone.
    static constexpr bool object_only = true;
    static constexpr auto fields = std::tuple{
        field<&e::EditSettings::schema_version>("schema_version"),
        field<&e::EditSettings::basic_tone>("basic_tone", D::Defaulted),
        field<&e::EditSettings::white_balance>("white_balance", D::Defaulted),
        field<&e::EditSettings::tone_curve>("tone_curve", D::Defaulted),
        field<&e::EditSettings::hsl>("hsl", D::Defaulted),
        field<&e::EditSettings::color_grading>("color_grading", D::Defaulted),
        field<&e::EditSettings::detail>("detail", D::Defaulted),
        field<&e::EditSettings::lens_correction>("lens_correction", D::Defaulted),
        field<&e::EditSettings::crop_rotation>("crop_rotation", D::Defaulted),
        field<&e::EditSettings::metadata>("metadata", D::Defaulted),
        field<&e::EditSettings::local_adjustments>("local_adjustments", D::Defaulted),
    };
    // Gives the json layer the place for unknown top-level members; the const overload serves
    // writing. Which keys get there is decided by keep_unknown, an exact comparison: an unknown
    // member "WhiteBalance" is dropped because a command has that name, while "white_balance" is
    // the section itself.
    static Object& extra(e::EditSettings& s) { return s.extra_members; }
    static const Object& extra(const e::EditSettings& s) { return s.extra_members; }
    // A kept member named like a command would make the stored record read as a command.
    static bool keep_unknown(std::string_view key) { return !e::is_command_variant_name(key); }
};

// Read and written exactly as the pair (x, y), messages included.
using CurvePointPair = Codec<std::pair<float, float>>;

std::string Codec<model::CurvePoint>::expected() { return CurvePointPair::expected(); }

// Reads into a local pair and assigns only on success, so a failed read leaves out unchanged. The
// input [0.25,0.5] gives x = 0.25 and y = 0.5.
bool Codec<model::CurvePoint>::read(Reader& r, model::CurvePoint& out) {
    std::pair<float, float> p;
    if (!CurvePointPair::read(r, p)) return false;
    out = {p.first, p.second};
    return true;
}

// Has the same rule as the text reader: out changes only on success, and the message in err is
// that of the pair codec. Since v is a named reference, std::move is needed to pass it on as an
// rvalue.
bool Codec<model::CurvePoint>::read_tree(Value&& v, model::CurvePoint& out, std::string& err) {
    std::pair<float, float> p;
    if (!CurvePointPair::read_tree(std::move(v), p, err)) return false;
    out = {p.first, p.second};
    return true;
}

void Codec<model::CurvePoint>::write(TextOut& o, const model::CurvePoint& v) {
    CurvePointPair::write(o, std::pair{v.x, v.y});
}

Value Codec<model::CurvePoint>::to_value(const model::CurvePoint& v) {
    return CurvePointPair::to_value(std::pair{v.x, v.y});
}

}  // namespace corlith::json

// These lines must stay at global scope, because a member of corlith::json::Codec cannot be
// defined from inside corlith::edit, and below the Record specializations they use. A codec
// declared in the header without a definition here fails at link time once it is used.
CORLITH_EDIT_JSON_DEFINE_RECORD(corlith::edit::BasicTone)
CORLITH_EDIT_JSON_DEFINE_RECORD(corlith::edit::WhiteBalance)
CORLITH_EDIT_JSON_DEFINE_RECORD(corlith::edit::ToneCurve)
CORLITH_EDIT_JSON_DEFINE_RECORD(corlith::edit::Hsl)
CORLITH_EDIT_JSON_DEFINE_RECORD(corlith::edit::ColorGrading)
CORLITH_EDIT_JSON_DEFINE_RECORD(corlith::edit::Detail)
CORLITH_EDIT_JSON_DEFINE_RECORD(corlith::edit::LensCorrection)
CORLITH_EDIT_JSON_DEFINE_RECORD(corlith::edit::CropRect)
CORLITH_EDIT_JSON_DEFINE_RECORD(corlith::edit::Rotation)
CORLITH_EDIT_JSON_DEFINE_RECORD(corlith::edit::CropRotation)
CORLITH_EDIT_JSON_DEFINE_RECORD(corlith::edit::EditMetadata)
CORLITH_EDIT_JSON_DEFINE_RECORD(corlith::edit::LocalAdjustmentParams)
CORLITH_EDIT_JSON_DEFINE_RECORD(corlith::edit::BrushStroke)
CORLITH_EDIT_JSON_DEFINE_RECORD(corlith::edit::GradientDef)
CORLITH_EDIT_JSON_DEFINE_RECORD(corlith::edit::RadialGradientDef)
CORLITH_EDIT_JSON_DEFINE_RECORD(corlith::edit::AiMaskRef)
CORLITH_EDIT_JSON_DEFINE_RECORD(corlith::edit::LocalAdjustments)
CORLITH_EDIT_JSON_DEFINE_RECORD(corlith::edit::EditSettings)

namespace corlith::edit {

// The defaults come from the member initializers in the header: schema version 1, full-frame crop,
// blending 50 and empty lists.
EditSettings default_edit_settings() { return EditSettings{}; }

namespace {

// A close upper guess of the text's size, so that a record with large stroke lists is written into
// one allocation instead of a buffer that is copied each time it doubles.
std::size_t size_guess(const EditSettings& s) {
    std::size_t points = 0;
    for (const BrushStroke& b : s.local_adjustments.brush_strokes) points += b.points.size();
    const LocalAdjustments& l = s.local_adjustments;
    std::size_t records = l.brush_strokes.size() + l.linear_gradients.size() + l.radial_gradients.size() + l.ai_masks.size();
    // One stroke of 1000 points gives 2048 + 36000 + 320 = 38368 bytes. At 36 bytes a point, five
    // go to punctuation and about ten to each number. Curve points, keywords and kept members are
    // not counted; a guess that is too low costs a reallocation, not correctness.
    return 2048 + points * 36 + records * 320;
}

}  // namespace

std::expected<std::string, std::string> serialize_edit_settings_json(const EditSettings& settings) {
    std::string out;
    // Must come before the append, which writes into the string as it finds it.
    out.reserve(size_guess(settings));
    append_edit_settings_json(out, settings);
    return out;
}

void append_edit_settings_json(std::string& out, const EditSettings& settings) {
    // No member of the record is a path, so the write cannot fail.
    (void)json::append_text(out, settings);
}

json::Value edit_settings_to_value(const EditSettings& settings) { return json::write_tree(settings); }

std::expected<EditSettings, std::string> edit_settings_from_value(json::Value&& value) {
    return json::read_tree<EditSettings>(std::move(value));
}

std::expected<EditSettings, std::string> edit_settings_from_text(std::string_view text) {
    return json::read_text<EditSettings>(text);
}

// Numbers only: the write cannot fail.
void serialize_crop_rect(std::string& out, const CropRect& rect) { (void)json::append_text(out, rect); }

json::Value serialize_crop_rect_value(const CropRect& rect) { return json::write_tree(rect); }

}  // namespace corlith::edit
