// The UTF-8 functions under their earlier names; they live in domain/text.
#pragma once

#include <string>
#include <string_view>

#include "domain/text/utf8.hpp"

namespace corlith::image::utf8 {

inline bool is_valid(std::string_view bytes) { return text::is_valid_utf8(bytes); }
inline std::string repair(std::string_view bytes) { return text::repair_utf8(bytes); }
inline bool is_blank(std::string_view text) { return text::is_blank_utf8(text); }

}  // namespace corlith::image::utf8
