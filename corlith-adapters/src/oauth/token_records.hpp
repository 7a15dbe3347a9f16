// The JSON answers of the identity provider: unknown members are ignored, a repeated one refused.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corlith::oauth {

struct TokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::uint64_t> expires_in;
    std::optional<std::string> token_type;
};

struct UserInfoResponse {
    std::optional<std::string> email;
    std::optional<std::string> id;
    std::optional<std::string> sub;
};

// The reader's message on failure.
[[nodiscard]] std::expected<TokenResponse, std::string> read_token_response(std::string_view text);
[[nodiscard]] std::expected<UserInfoResponse, std::string> read_user_info(std::string_view text);

// The string values of a JSON reply (member names left out), read token by token so that a reply
// too broken to be a record still gives them up: all of them, or only those of the members that
// carry tokens ("access_token", "refresh_token", "id_token").
enum class ReplyStrings : std::uint8_t { All, TokenMembers };
std::vector<std::string> reply_strings(std::string_view text, ReplyStrings which);

// Adds seconds to a Unix time without overflowing.
std::int64_t add_seconds(std::int64_t now, std::uint64_t seconds);

}  // namespace corlith::oauth
