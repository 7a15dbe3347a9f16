// The editing core's port for the signed-in accounts of the cloud providers. The operations
// without a provider act on the Google Photos account.
#pragma once

#include <expected>
#include <string>

#include "application/ports/account_records.hpp"
#include "application/ports/cloud_provider.hpp"
#include "domain/errors/core_errors.hpp"

namespace corlith::ports {

using errors::AccountError;

template <class T>
using AccountResult = std::expected<T, AccountError>;

class AccountProvider {
public:
    virtual ~AccountProvider() = default;

    [[nodiscard]] virtual AccountResult<AccountState> state() = 0;
    // Stores the credentials and makes their account the current one.
    [[nodiscard]] virtual AccountResult<AccountState> sign_in(const OAuthCredentials& credentials) = 0;
    [[nodiscard]] virtual AccountResult<AccountState> refresh() = 0;
    // Forgets the stored account.
    [[nodiscard]] virtual AccountResult<void> sign_out() = 0;
    // Revokes the tokens at the provider, then forgets them.
    [[nodiscard]] virtual AccountResult<void> revoke() = 0;
    // A valid access token, refreshed first when it has expired.
    [[nodiscard]] virtual AccountResult<std::string> access_token() = 0;
    [[nodiscard]] virtual AccountResult<AccountState> state_for_provider(CloudProvider provider) = 0;
    [[nodiscard]] virtual AccountResult<AccountState> sign_in_for_provider(CloudProvider provider,
                                                             const OAuthCredentials& credentials) = 0;
    [[nodiscard]] virtual AccountResult<std::string> access_token_for_provider(CloudProvider provider) = 0;
    [[nodiscard]] virtual AccountResult<void> sign_out_for_provider(CloudProvider provider) = 0;
};

}  // namespace corlith::ports
