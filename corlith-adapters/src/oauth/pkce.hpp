// Random texts and the PKCE code challenge of the browser sign-in.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace corlith::oauth {

// base64url without padding.
std::string base64url(std::string_view bytes);

// `count` bytes from the cryptographically secure generator, as base64url (32 bytes: 43 characters).
[[nodiscard]] std::expected<std::string, std::string> random_base64url(std::size_t count);

// base64url of the SHA-256 digest of the verifier's bytes (the "S256" method).
std::string code_challenge(std::string_view verifier);

}  // namespace corlith::oauth
