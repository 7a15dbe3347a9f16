// A fake identity provider on 127.0.0.1 (token and user-information endpoints that check what a
// real one checks, the PKCE verifier included) and the sign-in wired to it.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "browser_fakes.hpp"
#include "fake_http_server.hpp"
#include "http/http_transport.hpp"
#include "oauth/oauth_account_adapter.hpp"
#include "oauth/oauth_handshake.hpp"
#include "oauth/pkce.hpp"

namespace corlith::testing {

// "+" must become a space before the percent-decoding: "a+b%2Bc" gives "a b+c", while the other
// order would turn the encoded plus into a space as well. The "?" makes the body look like a
// target for query_of.
inline std::map<std::string, std::string> form_of(const std::string& body) {
    std::string spaced = body;
    for (char& c : spaced)
        if (c == '+') c = ' ';
    return query_of("?" + spaced);
}

struct IdentityServer {
    // Asked at the time of the exchange, because the values exist only once the browser has its
    // URL. Both functions must be set before then: calling an empty std::function throws.
    std::function<std::string()> expected_challenge;  // from the URL the browser was given
    std::function<std::string()> expected_redirect;
    std::atomic<int> exchanges{0}, refreshes{0}, userinfos{0}, revokes{0};
    std::string last_code, last_verifier;
    std::mutex mutex;
    std::function<Reply()> token_reply = [] {
        return Reply::json(200, R"({"access_token":"at-1","refresh_token":"rt-1","expires_in":3600,"token_type":"Bearer"})");
    };
    std::function<Reply()> refresh_reply = [] {
        // Brings no new refresh token, so the account has to keep "rt-1".
        return Reply::json(200, R"({"access_token":"at-2","expires_in":3600})");
    };
    std::function<Reply()> userinfo_reply = [] { return Reply::json(200, R"({"email":"user@example.com","id":"42"})"); };
    // Holds a refresh open so that concurrent callers overlap with it.
    std::chrono::milliseconds refresh_delay{0};

    Reply handle(const Request& r) {
        if (r.method == "POST" && r.path() == "/token") {
            auto form = form_of(r.body);
            if (form["client_id"] != "client-123") return Reply::json(401, R"({"error":"invalid_client"})");
            if (form["grant_type"] == "refresh_token") {
                ++refreshes;
                std::this_thread::sleep_for(refresh_delay);
                return refresh_reply();
            }
            ++exchanges;
            {
                // Recorded before the checks, so a refused exchange still shows which code and
                // verifier were sent.
                std::lock_guard lock(mutex);
                last_code = form["code"];
                last_verifier = form["code_verifier"];
            }
            // The PKCE check: the challenge is computed again from the verifier and must equal the
            // one in the browser's URL.
            if (form["grant_type"] != "authorization_code" || form["redirect_uri"] != expected_redirect() ||
                oauth::code_challenge(form["code_verifier"]) != expected_challenge())
                return Reply::json(400, R"({"error":"invalid_grant"})");
            return token_reply();
        }
        if (r.method == "GET" && r.path() == "/userinfo") {
            ++userinfos;
            // Accepts only the token of the default token_reply; a test that changes that token
            // must change this too.
            if (r.header("Authorization") != "Bearer at-1") return Reply::json(401, R"({"error":"unauthorized"})");
            return userinfo_reply();
        }
        if (r.method == "POST" && r.path() == "/revoke") {
            ++revokes;
            return Reply::text(200, "");
        }
        return Reply::text(404, "not found");
    }
};

struct SignInRig {
    IdentityServer identity;
    // Declared after identity, so the server is destroyed first and its handler never outlives
    // what it uses.
    FakeHttpServer server{[this](const Request& r) { return identity.handle(r); }};
    std::shared_ptr<http::HttpTransport> transport = std::make_shared<http::HttpTransport>(std::chrono::seconds(10));
    oauth::OAuthProviderConfig config{server.url() + "/o/oauth2/v2/auth", server.url() + "/token", server.url() + "/revoke",
                                      server.url() + "/userinfo", "client-123", ""};
    std::shared_ptr<FakeBrowser> browser;

    explicit SignInRig(std::vector<std::string> steps) : browser(std::make_shared<FakeBrowser>(std::move(steps))) {
        // These functions and the server's handler hold this rig's address, so the rig must stay
        // where it was built.
        identity.expected_challenge = [this] { return browser->params()["code_challenge"]; };
        identity.expected_redirect = [this] { return browser->params()["redirect_uri"]; };
    }

    std::shared_ptr<oauth::OAuthAccountAdapter> accounts(std::shared_ptr<oauth::SecretStore> store) {
        return std::make_shared<oauth::OAuthAccountAdapter>(config, std::move(store), transport);
    }
    oauth::OAuthHandshake handshake(std::shared_ptr<ports::AccountProvider> accounts, oauth::HandshakeTiming timing = {}) {
        // Replaces any read deadline the caller passed; the other timings are kept.
        timing.read_deadline = std::chrono::milliseconds(300);
        return oauth::OAuthHandshake(config, transport, browser, std::move(accounts), std::move(timing));
    }
};

}  // namespace corlith::testing
