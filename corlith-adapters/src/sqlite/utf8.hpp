// The UTF-8 functions under their earlier names; they live in domain/text.
#pragma once

#include <string>
#include <string_view>

#include "domain/text/utf8.hpp"

namespace corlith::sqlite {

inline bool is_valid_utf8(std::string_view text) { return text::is_valid_utf8(text); }
inline std::string lossy_utf8(std::string_view text) { return text::repair_utf8(text); }

}  // namespace corlith::sqlite
