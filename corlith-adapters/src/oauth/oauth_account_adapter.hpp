// The account service: one signed-in Google account per cloud provider, its tokens and metadata in
// the credential store, the access token refreshed at the token endpoint once for all concurrent
// callers, revocation and sign-out.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "application/ports/account_provider.hpp"
#include "http/http_ports.hpp"
#include "oauth/oauth_config.hpp"
#include "oauth/secret_store.hpp"

namespace corlith::oauth {

using ports::AccountResult;
using ports::AccountState;
using ports::CloudProvider;

// Whole seconds since the Unix epoch; 0 before 1970.
using UnixClock = std::function<std::int64_t()>;
// The default clock of the adapter. Expiry times are stored in this unit, so a substitute clock
// must count from the same epoch.
std::int64_t system_unix_seconds();

// The provider's word inside credential keys: "photos" or "drive".
std::string_view provider_word(CloudProvider provider);

// Account data is not cached here: each call reads the secret store again, and the refresh flights
// are the only state that changes in memory.
class OAuthAccountAdapter final : public ports::AccountProvider {
public:
    // Both pointers must be non-null, since the methods use them without a check. Construction
    // touches neither the store nor the network.
    OAuthAccountAdapter(OAuthProviderConfig config, std::shared_ptr<SecretStore> secrets,
                        std::shared_ptr<const http::TokenHttp> token_http, UnixClock now = system_unix_seconds);

    // The methods without a provider argument act on the Google Photos account.
    [[nodiscard]] AccountResult<AccountState> state() override;
    [[nodiscard]] AccountResult<AccountState> sign_in(const ports::OAuthCredentials& credentials) override;
    [[nodiscard]] AccountResult<AccountState> refresh() override;
    [[nodiscard]] AccountResult<void> sign_out() override;
    // Has no counterpart in this class that takes a provider.
    [[nodiscard]] AccountResult<void> revoke() override;
    [[nodiscard]] AccountResult<std::string> access_token() override;
    [[nodiscard]] AccountResult<AccountState> state_for_provider(CloudProvider provider) override;
    [[nodiscard]] AccountResult<AccountState> sign_in_for_provider(CloudProvider provider,
                                                     const ports::OAuthCredentials& credentials) override;
    [[nodiscard]] AccountResult<std::string> access_token_for_provider(CloudProvider provider) override;
    [[nodiscard]] AccountResult<void> sign_out_for_provider(CloudProvider provider) override;

private:
    // One refresh at a time per provider; callers that arrive meanwhile share its result.
    struct RefreshFlight {
        // Guards the fields below; it is not held while the leader talks to the store or the
        // endpoint.
        std::mutex mutex;
        std::condition_variable done;
        // True from the moment a leader takes the flight until its result is published.
        bool running = false;
        // Callers still to collect a result; the one that brings this to zero clears it.
        std::size_t waiters = 0;
        // Goes up by one per finished refresh, which is what the waiters watch for.
        std::uint64_t generation = 0;
        // Null unless a finished refresh still has waiters to serve.
        std::shared_ptr<const AccountResult<AccountState>> result;
    };

    RefreshFlight& flight(CloudProvider provider);
    [[nodiscard]] AccountResult<std::optional<std::string>> load_current_account(CloudProvider provider);
    [[nodiscard]] AccountResult<void> migrate_legacy_layout();
    [[nodiscard]] AccountResult<AccountState> account_state(CloudProvider provider);
    [[nodiscard]] AccountResult<AccountState> refresh_access_token(CloudProvider provider);
    // To be called from refresh_access_token alone, which makes sure that one leader runs per
    // provider.
    [[nodiscard]] AccountResult<AccountState> refresh_as_leader(CloudProvider provider);
    // Replaces whichever account the provider had before.
    [[nodiscard]] AccountResult<AccountState> store_credentials(CloudProvider provider, const ports::OAuthCredentials& credentials);
    [[nodiscard]] AccountResult<void> delete_account_secrets(CloudProvider provider, const std::string& account_id);
    [[nodiscard]] AccountResult<std::optional<ports::AccountMeta>> read_account_meta(CloudProvider provider, const std::string& account_id);
    [[nodiscard]] AccountResult<void> store_account_meta(CloudProvider provider, const ports::AccountMeta& meta);
    // An absent entry is an empty optional, not an error.
    [[nodiscard]] AccountResult<std::optional<std::string>> read_text(const std::string& key, std::string_view not_utf8_message);

    OAuthProviderConfig config_;
    std::shared_ptr<SecretStore> secrets_;
    std::shared_ptr<const http::TokenHttp> token_http_;
    UnixClock now_;
    // Separate flights let a refresh for one provider proceed while the other's is running.
    RefreshFlight photos_flight_;
    RefreshFlight drive_flight_;
};

}  // namespace corlith::oauth
