/*
 * Builds a preset's text key from its number, so 42 becomes "prs_42" and 0 "prs_0".
 */
#include "application/ports/preset_store_port.hpp"

#include <charconv>

namespace corlith::ports {

std::string preset_id_text(PresetId id) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, id);
    return "prs_" + std::string(buf, res.ptr);
}

}  // namespace corlith::ports
