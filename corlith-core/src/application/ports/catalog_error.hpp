// The error of every catalog operation and of opening the catalog.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace corlith::ports {

struct CatalogError {
    enum class Kind : std::uint8_t { Database, NotFound, Io };

    Kind kind;
    std::string text;    // Database and NotFound
    std::error_code io;  // Io

    static CatalogError database(std::string t) { return {Kind::Database, std::move(t), {}}; }
    static CatalogError not_found(std::string t) { return {Kind::NotFound, std::move(t), {}}; }
    static CatalogError io_error(std::error_code ec) { return {Kind::Io, {}, ec}; }

    // "Database error: ", "Not found: " or "IO error: " followed by the payload.
    std::string display() const;

    bool operator==(const CatalogError&) const = default;
};

// The fixed prefix of each kind, the single place these texts live.
std::string_view catalog_error_prefix(CatalogError::Kind kind);

}  // namespace corlith::ports
