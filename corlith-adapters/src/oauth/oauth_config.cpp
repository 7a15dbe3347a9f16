/*
 * Supplies the provider settings by joining Google's fixed endpoints with a client registration,
 * either the caller's or the one given through build definitions.
 */
#include "oauth/oauth_config.hpp"

#ifndef CORLITH_OAUTH_CLIENT_ID
#define CORLITH_OAUTH_CLIENT_ID ""
#endif
#ifndef CORLITH_OAUTH_CLIENT_SECRET
#define CORLITH_OAUTH_CLIENT_SECRET ""
#endif

namespace corlith::oauth {

OAuthProviderConfig OAuthProviderConfig::make(std::string client_id, std::string client_secret) {
    // Values follow the field order of the struct; reordering its fields would silently swap these
    // texts.
    return {
        "https://accounts.google.com/o/oauth2/v2/auth",
        "https://oauth2.googleapis.com/token",
        "https://oauth2.googleapis.com/revoke",
        "https://www.googleapis.com/oauth2/v2/userinfo",
        std::move(client_id),
        std::move(client_secret),
    };
}

OAuthProviderConfig OAuthProviderConfig::built_in() {
    return make(CORLITH_OAUTH_CLIENT_ID, CORLITH_OAUTH_CLIENT_SECRET);
}

}  // namespace corlith::oauth
