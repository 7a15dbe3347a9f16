// The editing core's port for converting edit settings to and from XMP documents.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "domain/edit/edit_settings.hpp"
#include "domain/errors/core_errors.hpp"

namespace corlith::ports {

struct XmpNote {
    std::string field;   // an XMP attribute name or a path into the edit record
    std::string reason;
    bool operator==(const XmpNote&) const = default;
};

// What one conversion could not carry (unsupported) or carried in a changed form (converted).
struct XmpReport {
    std::vector<XmpNote> unsupported;
    std::vector<XmpNote> converted;
    bool operator==(const XmpReport&) const = default;
};

using ::corlith::errors::XmpError;
using ::corlith::errors::xmp_error_prefix;

struct XmpDocument {
    std::string text;
    XmpReport report;
};

struct XmpSettings {
    edit::EditSettings settings;
    XmpReport report;
};

// Stateless implementations: any number of calls may run at once.
class XmpConverterPort {
public:
    virtual ~XmpConverterPort() = default;

    [[nodiscard]] virtual std::expected<XmpDocument, XmpError> settings_to_xmp(const edit::EditSettings& settings) const = 0;
    [[nodiscard]] virtual std::expected<XmpSettings, XmpError> xmp_to_settings(std::string_view document) const = 0;
};

}  // namespace corlith::ports
