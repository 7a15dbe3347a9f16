// The XMP writer's notes on the settings: what the packet holds in another form, and what the
// subset of attributes cannot carry at all (kept losslessly in the internal preset instead).
#include "xmp/xmp_writer.hpp"

namespace corlith::xmp {

void add_settings_notes(const edit::EditSettings& settings, XmpReport& report) {
    const edit::EditSettings& s = settings;
    if (!s.tone_curve.points.empty())
        report.converted.push_back({"crs:ToneCurve", "point curve converted from normalized 0\u20131 to 0\u2013255 RGB space"});
    if (s.crop_rotation.flip_horizontal || s.crop_rotation.flip_vertical)
        report.unsupported.push_back({"crop_rotation.flip_horizontal|flip_vertical",
                                      "flips have no faithful crs: attribute; preserved in the internal preset"});
    const edit::EditMetadata& m = s.metadata;
    if (m.flag)
        report.unsupported.push_back({"metadata.flag",
                                      "pick/reject flags have no standard XMP attribute; preserved in the internal preset"});
    if (!m.keywords.empty())
        report.unsupported.push_back({"metadata.keywords",
                                      "keywords require an rdf:Bag in XMP and are not written by the subset converter"});
    const edit::LocalAdjustments& la = s.local_adjustments;
    if (!la.brush_strokes.empty() || !la.linear_gradients.empty() || !la.radial_gradients.empty() ||
        !la.ai_masks.empty())
        report.unsupported.push_back({"local_adjustments",
                                      "local masks use the application-specific representation and are preserved "
                                      "losslessly in the internal preset"});
}

}  // namespace corlith::xmp
