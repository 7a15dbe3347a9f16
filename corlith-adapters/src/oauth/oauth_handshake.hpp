// The browser sign-in: the OAuth 2.0 authorization-code flow for installed applications with PKCE
// (S256), a random state and a loopback redirect to a listener of its own on 127.0.0.1.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "application/ports/account_provider.hpp"
#include "domain/errors/core_errors.hpp"
#include "http/http_ports.hpp"
#include "oauth/browser_opener.hpp"
#include "oauth/oauth_config.hpp"

namespace corlith::oauth {

struct OAuthHandshakeError {
    enum class Kind : std::uint8_t { Timeout, Cancelled, Browser, TokenExchange, Account, Io, NoClientId };

    Kind kind = Kind::Timeout;
    std::string text;              // Browser and TokenExchange
    errors::AccountError account;  // Account
    errors::IoError io;            // Io

    static OAuthHandshakeError timeout() { return {Kind::Timeout, {}, {}, {}}; }
    static OAuthHandshakeError cancelled() { return {Kind::Cancelled, {}, {}, {}}; }
    static OAuthHandshakeError browser(std::string t) { return {Kind::Browser, std::move(t), {}, {}}; }
    static OAuthHandshakeError token_exchange(std::string t) { return {Kind::TokenExchange, std::move(t), {}, {}}; }
    static OAuthHandshakeError account_error(errors::AccountError e) { return {Kind::Account, {}, std::move(e), {}}; }
    static OAuthHandshakeError io_error(errors::IoError e) { return {Kind::Io, {}, {}, std::move(e)}; }
    // A build without a client id: the provider would only show an error page, and the redirect
    // would never come.
    static OAuthHandshakeError no_client_id() { return {Kind::NoClientId, {}, {}, {}}; }

    std::string display() const;
    bool operator==(const OAuthHandshakeError&) const = default;
};

// The waits of the sign-in; tests shorten them and drive the clock.
struct HandshakeTiming {
    std::chrono::seconds overall{300};                // the browser's whole time to answer
    std::chrono::milliseconds poll_interval{100};     // between accept attempts
    std::chrono::milliseconds read_deadline{3000};    // for one connection's request
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<void(std::chrono::milliseconds)> sleep;  // std::this_thread::sleep_for when empty
};

// The pages the browser is shown.
extern const std::string_view kSuccessPage;
extern const std::string_view kFailurePage;

// Scopes by provider, joined by one space.
std::string_view scopes_for(ports::CloudProvider provider);

class OAuthHandshake {
public:
    OAuthHandshake(OAuthProviderConfig config, std::shared_ptr<const http::OAuthHttp> oauth_http,
                   std::shared_ptr<BrowserOpener> browser, std::shared_ptr<ports::AccountProvider> accounts,
                   HandshakeTiming timing = {});

    // Blocks until the browser has answered, the time is up or a step failed.
    [[nodiscard]] std::expected<ports::AccountState, OAuthHandshakeError> sign_in_with_browser(ports::CloudProvider provider) const;

private:
    OAuthProviderConfig config_;
    std::shared_ptr<const http::OAuthHttp> oauth_http_;
    std::shared_ptr<BrowserOpener> browser_;
    std::shared_ptr<ports::AccountProvider> accounts_;
    HandshakeTiming timing_;
};

// What one loopback request carried, for the poll loop: the request must be "GET /?…" with the
// expected state; then a code wins over an error report.
struct RedirectOutcome {
    enum class Kind : std::uint8_t { Ignored, Code, Error };
    Kind kind = Kind::Ignored;
    std::string code;
};
RedirectOutcome read_redirect(std::string_view request, std::string_view expected_state);

}  // namespace corlith::oauth
