/*
 * Forms an XMP error's display text from a prefix chosen by its kind, followed by the error's own
 * text.
 */
#include "application/ports/xmp_converter_port.hpp"

namespace corlith::ports {

std::string_view xmp_error_prefix(XmpError::Kind kind) {
    switch (kind) {
        case XmpError::Kind::Parse: return "XMP parse error: ";
        case XmpError::Kind::Write: return "XMP write error: ";
    }
    // Without a matching case, display() shows the bare text.
    return "";
}

std::string XmpError::display() const {
    std::string out(xmp_error_prefix(kind));
    out += text;
    return out;
}

}  // namespace corlith::ports
