// The records of accounts and cloud folders: the credentials a sign-in stores, the state of an
// account, the metadata kept beside its tokens, and a folder of the cloud drive.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "domain/edit/json_boundary.hpp"

namespace corlith::ports {

// Tokens from an OAuth handshake. The two tokens are secrets: held for one call and handed whole
// to the account service, never written anywhere else.
struct OAuthCredentials {
    std::string access_token;
    std::string refresh_token;
    std::string account_id;
    std::optional<std::uint64_t> expires_in_secs;  // lifetime of the access token from sign-in
    std::string token_type;
    bool operator==(const OAuthCredentials&) const = default;
};

// The variants of AccountState in their order.
struct AccountSignedOut {
    bool operator==(const AccountSignedOut&) const = default;
};
struct AccountSignedIn {
    std::string account_id;
    std::optional<std::int64_t> access_token_expires_at;  // Unix seconds; none when unknown
    bool needs_refresh = false;
    bool operator==(const AccountSignedIn&) const = default;
};
using AccountState = std::variant<AccountSignedOut, AccountSignedIn>;

// What the account service keeps beside an account's tokens.
struct AccountMeta {
    std::string account_id;
    std::string token_type;
    std::optional<std::int64_t> expires_at;  // Unix seconds; none when unknown
    bool operator==(const AccountMeta&) const = default;
};

struct DriveFolder {
    std::string id;
    std::string name;
    std::optional<std::string> parent_id;  // none when the folder sits at the top of the drive
    bool operator==(const DriveFolder&) const = default;
};

// Any failure of the reading gives one fixed text, so nothing of the pasted text is echoed:
// "Invalid OAuth credentials JSON; paste credentials captured from the OAuth handshake".
[[nodiscard]] std::expected<OAuthCredentials, std::string> read_oauth_credentials_argument(std::string_view text);

}  // namespace corlith::ports

// "SignedOut", or {"SignedIn":{"account_id":…,"access_token_expires_at":…,"needs_refresh":…}}.
template <> struct corlith::json::Record<corlith::ports::AccountSignedOut> {
    static constexpr std::string_view name = "SignedOut";
    static constexpr auto fields = std::tuple{};
};
template <> struct corlith::json::Record<corlith::ports::AccountSignedIn> {
    static constexpr std::string_view name = "SignedIn";
    static constexpr auto fields = std::tuple{
        field<&corlith::ports::AccountSignedIn::account_id>("account_id"),
        field<&corlith::ports::AccountSignedIn::access_token_expires_at>("access_token_expires_at", Presence::Optional),
        field<&corlith::ports::AccountSignedIn::needs_refresh>("needs_refresh"),
    };
};
template <> struct corlith::json::Variant<corlith::ports::AccountState> {
    static constexpr std::string_view name = "AccountState";
    static constexpr std::array<std::string_view, 2> names{"SignedOut", "SignedIn"};
};

CORLITH_EDIT_JSON_CODEC(corlith::ports::OAuthCredentials);
CORLITH_EDIT_JSON_CODEC(corlith::ports::AccountMeta);
CORLITH_EDIT_JSON_CODEC(corlith::ports::DriveFolder);
