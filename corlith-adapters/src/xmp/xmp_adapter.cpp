/*
 * Binds the converter port to the free functions that do the conversion and lists the report's
 * fields for JSON. The two Record specialisations come first because xmp_report_json serialises
 * through them, notes nested inside the report.
 */
#include "xmp/xmp_adapter.hpp"

#include "domain/json/record.hpp"

namespace corlith::json {

template <> struct Record<ports::XmpNote> {
    static constexpr std::string_view name = "XmpNote";
    static constexpr auto fields = std::tuple{
        field<&ports::XmpNote::field>("field"),
        field<&ports::XmpNote::reason>("reason"),
    };
};

template <> struct Record<ports::XmpReport> {
    static constexpr std::string_view name = "XmpReport";
    static constexpr auto fields = std::tuple{
        field<&ports::XmpReport::unsupported>("unsupported"),
        field<&ports::XmpReport::converted>("converted"),
    };
};

}  // namespace corlith::json

namespace corlith::xmp {

std::string xmp_report_json(const XmpReport& report) {
    std::string out;
    // Texts only: the write cannot fail.
    (void)json::append_text(out, report);
    return out;
}

std::expected<XmpDocument, XmpError> XmpAdapter::settings_to_xmp(const edit::EditSettings& settings) const {
    // The xmp:: qualifier matters: a bare call would find this member first and recurse. The free
    // function returns a plain document, so the result here holds a value.
    return xmp::settings_to_xmp(settings);
}

std::expected<XmpSettings, XmpError> XmpAdapter::xmp_to_settings(std::string_view document) const {
    return xmp::xmp_to_settings(document);
}

}  // namespace corlith::xmp
