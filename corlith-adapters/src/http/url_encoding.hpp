// Percent-encodings of URLs and form bodies.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "http/http_ports.hpp"

namespace corlith::http {

// Every byte but ASCII letters, digits and "-._~" as "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);

// application/x-www-form-urlencoded: letters, digits and "*-._" kept, space as "+", every other byte
// as "%XX"; pairs joined by "&", name and value by "=".
std::string form_encode(std::span<const NameValue> pairs);

// "%XX" becomes its byte; "+" and a "%" without two hex digits stay as they are.
std::string percent_decode(std::string_view text);

}  // namespace corlith::http
