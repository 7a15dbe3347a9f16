// An account service that holds nothing and forwards every operation to the one in the ACCOUNT
// cell at the time of the call, so the cloud clients built before the cell was filled reach it.
#pragma once

#include "application/ports/account_provider.hpp"

namespace corlith::api {

class GlobalAccountProxy final : public ports::AccountProvider {
public:
    [[nodiscard]] ports::AccountResult<ports::AccountState> state() override;
    [[nodiscard]] ports::AccountResult<ports::AccountState> sign_in(const ports::OAuthCredentials& credentials) override;
    [[nodiscard]] ports::AccountResult<ports::AccountState> refresh() override;
    [[nodiscard]] ports::AccountResult<void> sign_out() override;
    [[nodiscard]] ports::AccountResult<void> revoke() override;
    [[nodiscard]] ports::AccountResult<std::string> access_token() override;
    [[nodiscard]] ports::AccountResult<ports::AccountState> state_for_provider(ports::CloudProvider provider) override;
    [[nodiscard]] ports::AccountResult<ports::AccountState> sign_in_for_provider(ports::CloudProvider provider,
                                                                   const ports::OAuthCredentials& credentials) override;
    [[nodiscard]] ports::AccountResult<std::string> access_token_for_provider(ports::CloudProvider provider) override;
    [[nodiscard]] ports::AccountResult<void> sign_out_for_provider(ports::CloudProvider provider) override;
};

}  // namespace corlith::api
