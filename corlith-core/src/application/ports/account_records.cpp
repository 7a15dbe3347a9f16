/*
 * Lists the JSON fields of the credentials, account metadata and drive folder records, and defines
 * the codecs their header declares. Reading pasted credentials goes through the first of these
 * tables.
 */
#include "application/ports/account_records.hpp"

#include "domain/json/record.hpp"

namespace corlith::json {

using D = Presence;
namespace p = corlith::ports;

// The quoted key is separate from the member pointer, so renaming a member leaves the JSON
// unchanged, while editing the text changes the format. The field marked Optional is the one whose
// member is a std::optional; the tables below follow the same pattern.
template <> struct Record<p::OAuthCredentials> {
    static constexpr std::string_view name = "OAuthCredentials";
    static constexpr auto fields = std::tuple{
        field<&p::OAuthCredentials::access_token>("access_token"),
        field<&p::OAuthCredentials::refresh_token>("refresh_token"),
        field<&p::OAuthCredentials::account_id>("account_id"),
        field<&p::OAuthCredentials::expires_in_secs>("expires_in_secs", D::Optional),
        field<&p::OAuthCredentials::token_type>("token_type"),
    };
};

template <> struct Record<p::AccountMeta> {
    static constexpr std::string_view name = "AccountMeta";
    static constexpr auto fields = std::tuple{
        field<&p::AccountMeta::account_id>("account_id"),
        field<&p::AccountMeta::token_type>("token_type"),
        field<&p::AccountMeta::expires_at>("expires_at", D::Optional),
    };
};

template <> struct Record<p::DriveFolder> {
    static constexpr std::string_view name = "DriveFolder";
    static constexpr auto fields = std::tuple{
        field<&p::DriveFolder::id>("id"),
        field<&p::DriveFolder::name>("name"),
        field<&p::DriveFolder::parent_id>("parent_id", D::Optional),
    };
};

}  // namespace corlith::json

// These come after the tables because a specialisation must be declared before any use that would
// instantiate it.
CORLITH_EDIT_JSON_DEFINE_RECORD(corlith::ports::OAuthCredentials)
CORLITH_EDIT_JSON_DEFINE_RECORD(corlith::ports::AccountMeta)
CORLITH_EDIT_JSON_DEFINE_RECORD(corlith::ports::DriveFolder)

namespace corlith::ports {

// Malformed JSON, such as empty text, takes the failure branch, where the reader's own error is
// dropped.
std::expected<OAuthCredentials, std::string> read_oauth_credentials_argument(std::string_view text) {
    auto credentials = json::read_text<OAuthCredentials>(text);
    if (!credentials)
        return std::unexpected(
            std::string("Invalid OAuth credentials JSON; paste credentials captured from the OAuth handshake"));
    return credentials;
}

}  // namespace corlith::ports
