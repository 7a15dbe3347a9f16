// Edit settings to an XMP packet: the attribute list in vocabulary order, then the fixed layout.
#include "xmp/xmp_writer.hpp"

namespace corlith::xmp {

XmpDocument settings_to_xmp(const edit::EditSettings& settings) {
    XmpReport report;
    add_settings_notes(settings, report);
    std::vector<Attribute> attrs = settings_attributes(settings);
    add_kept_attributes(settings, attrs, report);
    return XmpDocument{xmp_packet(attrs), std::move(report)};
}

}  // namespace corlith::xmp
