// UTF-8 checks for texts that cross into the database or out of it.
#pragma once

#include <string>
#include <string_view>

namespace corlith::sqlite {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The text with every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

}  // namespace corlith::sqlite
