#include "application/ports/preset_store_port.hpp"

#include <charconv>

namespace corlith::ports {

std::string_view preset_store_error_prefix(PresetStoreError::Kind kind) {
    switch (kind) {
        case PresetStoreError::Kind::Database: return "Database error: ";
        case PresetStoreError::Kind::NotFound: return "Not found: ";
    }
    return "";
}

std::string PresetStoreError::display() const {
    std::string out(preset_store_error_prefix(kind));
    out += text;
    return out;
}

std::string preset_id_text(PresetId id) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, id);
    return "prs_" + std::string(buf, res.ptr);
}

}  // namespace corlith::ports
