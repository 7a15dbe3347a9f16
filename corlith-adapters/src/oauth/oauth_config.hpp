// The settings of the identity provider: its four endpoints and the application's client
// registration. The client identifier (and a client secret, when the registration has one) are
// settings of the build, never part of the sources.
#pragma once

#include <string>

namespace corlith::oauth {

struct OAuthProviderConfig {
    std::string authorize_url;
    std::string token_url;
    std::string revoke_url;
    std::string userinfo_url;
    std::string client_id;
    // Empty when the registration has none; sent with token requests only when set.
    std::string client_secret;

    // Google's endpoints with the given registration.
    static OAuthProviderConfig make(std::string client_id, std::string client_secret = {});
    // Google's endpoints with the registration this build was configured with.
    static OAuthProviderConfig built_in();
};

}  // namespace corlith::oauth
