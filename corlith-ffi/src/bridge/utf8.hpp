// Strict UTF-8 for the bridge: call-buffer texts are checked without repair; the messages the
// bridge writes itself are repaired, each maximal ill-formed subpart becoming one U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corlith::bridge::utf8 {

bool is_valid(const std::uint8_t* bytes, std::size_t size);
inline bool is_valid(std::string_view s) {
    return is_valid(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}
std::string repair(std::string_view s);

}  // namespace corlith::bridge::utf8
