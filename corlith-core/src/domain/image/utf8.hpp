// UTF-8 checks for texts that come from files: names, maker strings.
#pragma once

#include <string>
#include <string_view>

namespace corlith::image::utf8 {

bool is_valid(std::string_view bytes);
// Each maximal invalid subsequence becomes U+FFFD.
std::string repair(std::string_view bytes);
// True when every code point of valid UTF-8 text is Unicode white space (the empty text included).
bool is_blank(std::string_view text);

}  // namespace corlith::image::utf8
