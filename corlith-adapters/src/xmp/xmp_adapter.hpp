// The XMP converter: edit settings to an XMP packet with one rdf:Description, and back.
// Stateless; safe on any number of threads at once.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "application/ports/xmp_converter_port.hpp"

namespace corlith::xmp {

using ports::XmpDocument;
using ports::XmpError;
using ports::XmpNote;
using ports::XmpReport;
using ports::XmpSettings;

// Never fails: what the packet cannot carry becomes a note.
XmpDocument settings_to_xmp(const edit::EditSettings& settings);

// The largest document read: no preset or sidecar file comes near it.
inline constexpr std::size_t kMaxXmpDocumentBytes = std::size_t{8} << 20;

// Fails on text that is not well-formed XML with namespaces (a document type declaration included:
// no DTD is ever processed), on a document without a settings element, on one larger than
// kMaxXmpDocumentBytes (refused before it is parsed) and on one whose reading would take more
// memory than a small multiple of its size (a file of that many settings is no preset).
[[nodiscard]] std::expected<XmpSettings, XmpError> xmp_to_settings(std::string_view document);

// One attribute of a settings element (prefix as written); applies it or adds a note.
void apply_crs_attribute(std::string_view prefix, std::string_view local_name, std::string_view value,
                         edit::EditSettings& settings, XmpReport& report);

// {"unsupported":[{"field":…,"reason":…}…],"converted":[…]}
std::string xmp_report_json(const XmpReport& report);

class XmpAdapter final : public ports::XmpConverterPort {
public:
    [[nodiscard]] std::expected<XmpDocument, XmpError> settings_to_xmp(const edit::EditSettings& settings) const override;
    [[nodiscard]] std::expected<XmpSettings, XmpError> xmp_to_settings(std::string_view document) const override;
};

}  // namespace corlith::xmp
