/*
 * Reads a curve from a JSON array of two-number arrays; the first bad item rejects the whole
 * curve, with an error carrying the parameter's name and the offending JSON text.
 */
#include "domain/dag/node_params.hpp"

#include "domain/dag/pixel_math.hpp"
#include "domain/json/value.hpp"

namespace corlith::dag {
namespace {

// Integers go to the nearest double first, then that double to the nearest f32.
bool number_to_f32(const json::Value& v, float& out) {
    double d = 0.0;
    if (!v.as_f64(d)) return false;
    // A number beyond the f32 range, such as 1e39, becomes infinity and still counts as a success.
    out = nearest_f32(d);
    return true;
}

}  // namespace

std::expected<CurvePoints, ParamError> parse_curve_points(const json::Value& value, ParamId id) {
    const json::Array* items = value.if_array();
    if (items == nullptr) {
        return std::unexpected(ParamError{std::string(param_id_name(id)),
                                          "expected array of points, got " + json::to_text(value)});
    }
    CurvePoints points;
    points.reserve(items->size());
    for (const json::Value& item : *items) {
        const json::Array* pair = item.if_array();
        CurvePoint p;
        // The null and size tests come first because the indexing after them relies on both.
        if (pair == nullptr || pair->size() != 2 || !number_to_f32((*pair)[0], p.x) ||
            !number_to_f32((*pair)[1], p.y)) {
            return std::unexpected(ParamError{std::string(param_id_name(id)),
                                              "expected [[x, y], ...], got item " + json::to_text(item)});
        }
        points.push_back(p);
    }
    // An empty array gives an empty list, which eval_curve treats as the identity limited to [0,
    // 1].
    return points;
}

}  // namespace corlith::dag
