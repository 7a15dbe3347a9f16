// The browser sign-in against a fake identity provider and a fake browser on the loopback redirect.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sign_in_rig.hpp"

namespace corlith::oauth {
namespace {

using testing::redirect_request;
using testing::Reply;
using testing::SignInRig;
using ports::AccountSignedIn;
using ports::CloudProvider;

// Builds the complete expected reply, headers included, because the tests compare raw bytes. A
// change to the header order or wording of the redirect server has to be repeated here.
std::string page_answer(bool ok) {
    std::string_view page = ok ? kSuccessPage : kFailurePage;
    return std::string(ok ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 400 Bad Request\r\n") +
           "Content-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
           "\r\nConnection: close\r\n\r\n" + std::string(page);
}

// A clock that jumps 10 s at each poll, so the 300 s limit passes in a few milliseconds.
HandshakeTiming fast_clock() {
    // Shared by both lambdas, which outlive this function inside the returned timing and must see
    // the same time.
    auto t = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    HandshakeTiming timing;
    timing.now = [t] { return *t; };
    // Ignores the requested pause and moves the clock 10 s instead, so 30 polls reach 300 s. The
    // short real sleep gives the browser thread a chance to run in between.
    timing.sleep = [t](std::chrono::milliseconds) {
        *t += std::chrono::seconds(10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    return timing;
}

// Four requests that must be passed over precede the right one. The second has the correct state
// but the wrong path, and the next two have the right path but a forged state, so both have to
// match. A forged error must not cancel the sign-in either.
TEST(Handshake, SignsInWithTheCodeOfTheMatchingRedirectOnly) {
    SignInRig rig({
        redirect_request("/favicon.ico"),
        redirect_request("/other?state={state}&code=stolen"),
        redirect_request("/?state=forged&code=injected"),
        redirect_request("/?state=forged&error=access_denied"),
        redirect_request("/?state={state}&code=a%2Fb+c&scope=x"),
    });
    auto store = std::make_shared<MemorySecretStore>();
    auto st = rig.handshake(rig.accounts(store)).sign_in_with_browser(CloudProvider::GooglePhotos);
    // Joins the thread that plays the requests; before that the list of answers may be incomplete.
    rig.browser->finish();
    ASSERT_TRUE(st) << st.error().display();
    EXPECT_TRUE(std::holds_alternative<AccountSignedIn>(*st));
    EXPECT_EQ(std::get<AccountSignedIn>(*st).account_id, "user@example.com");

    auto answers = rig.browser->answers();
    ASSERT_EQ(answers.size(), 5u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(answers[i], "") << i;  // closed without an answer
    EXPECT_EQ(answers[4], page_answer(true));

    // One exchange shows that the codes of the rejected requests never reached the provider.
    EXPECT_EQ(rig.identity.exchanges, 1);
    EXPECT_EQ(rig.identity.last_code, "a/b+c");  // decoded slash, the plus kept
    EXPECT_EQ(store->entries().at("oauth.photos.user@example.com.refresh"), "rt-1");
    EXPECT_EQ(store->entries().at("oauth.photos.current"), "user@example.com");

    auto p = rig.browser->params();
    const std::string redirect = p["redirect_uri"];
    EXPECT_TRUE(redirect.starts_with("http://127.0.0.1:") && redirect.ends_with("/")) << redirect;
    // Both values encode 32 bytes: 256 bits at 6 per character take 42.67, hence 43 characters
    // without padding.
    EXPECT_EQ(p["code_challenge"].size(), 43u);
    EXPECT_EQ(p["state"].size(), 43u);
    // Ties the two halves of PKCE together: the challenge in the browser's URL must be the hash of
    // the verifier that is sent later with the code.
    EXPECT_EQ(p["code_challenge"], code_challenge(rig.identity.last_verifier));
    // Compares the raw URL, not the decoded parameters, to fix the order and the escaping too. The
    // space between the scopes must be %20, not a plus.
    EXPECT_EQ(rig.browser->url(),
              rig.config.authorize_url + "?client_id=client-123&response_type=code&redirect_uri=" +
                  http::percent_encode(redirect) +
                  "&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fphotoslibrary.appendonly%20https%3A%2F%2Fwww."
                  "googleapis.com%2Fauth%2Fuserinfo.email&code_challenge=" +
                  p["code_challenge"] + "&code_challenge_method=S256&access_type=offline&prompt=consent&state=" +
                  p["state"]);
}

TEST(Handshake, DriveAsksForTheDriveScope) {
    // Here the code comes before the state, so the order of the parameters plays no part.
    SignInRig rig({redirect_request("/?code=c1&state={state}")});
    auto store = std::make_shared<MemorySecretStore>();
    ASSERT_TRUE(rig.handshake(rig.accounts(store)).sign_in_with_browser(CloudProvider::GoogleDrive));
    // Needs no finish() first, because the fake browser stores the parameters before it starts its
    // thread.
    EXPECT_EQ(rig.browser->params()["scope"],
              "https://www.googleapis.com/auth/drive https://www.googleapis.com/auth/userinfo.email");
    EXPECT_EQ(store->entries().at("oauth.drive.current"), "user@example.com");
}

TEST(Handshake, AnErrorRedirectCancelsAfterShowingTheFailurePage) {
    // The state matches this time, which is what lets the error end the sign-in; the forged error
    // in the first test was ignored.
    SignInRig rig({redirect_request("/?error=access_denied&state={state}")});
    auto r = rig.handshake(rig.accounts(std::make_shared<MemorySecretStore>())).sign_in_with_browser(CloudProvider::GooglePhotos);
    rig.browser->finish();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "OAuth handshake was cancelled");
    EXPECT_EQ(rig.browser->answers(), std::vector<std::string>{page_answer(false)});
    // With no code there is nothing to exchange, so the provider's token endpoint stays untouched.
    EXPECT_EQ(rig.identity.exchanges, 0);
}

TEST(Handshake, ASilentConnectionDoesNotHoldOffTheTimeOut) {
    // The first connection stays open without sending a byte, so a server that waited on it
    // without limit would never reach its deadline. The forged error after it must not be taken
    // for a cancellation.
    SignInRig rig({"SILENT", redirect_request("/?state=forged&error=access_denied")});
    auto r = rig.handshake(rig.accounts(std::make_shared<MemorySecretStore>()), fast_clock())
                 .sign_in_with_browser(CloudProvider::GooglePhotos);
    // Also closes the silent connection, which is held open until now.
    rig.browser->finish();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "OAuth handshake timed out waiting for browser authorization");
}

TEST(Handshake, ExchangeAndUserInfoOutcomes) {
    // A null reply function leaves the rig's default in place. The rows show that user info is
    // optional, since a refused or unreadable reply still signs in as "Google User", and that "id"
    // is preferred to "sub". The token reply is strict: even status 201 is a failure.
    struct Case {
        const char* name;
        std::string redirect;
        std::function<Reply()> token;
        std::function<Reply()> userinfo;
        std::string expected;  // the account id, or the start of the error text
        bool ok;
    } cases[] = {
        {"code and error together", "/?state={state}&code=c&error=x", nullptr, nullptr, "user@example.com", true},
        {"only sub", "/?state={state}&code=c", nullptr, [] { return Reply::json(200, R"({"sub":"s-9"})"); }, "s-9", true},
        {"id before sub", "/?state={state}&code=c", nullptr, [] { return Reply::json(200, R"({"sub":"s","id":"i"})"); }, "i", true},
        {"user info refused", "/?state={state}&code=c", nullptr, [] { return Reply::json(401, "{}"); }, "Google User", true},
        {"user info not JSON", "/?state={state}&code=c", nullptr, [] { return Reply::json(200, "<html>"); }, "Google User", true},
        {"empty code", "/?state={state}&code=", [] { return Reply::json(400, R"({"error":"invalid_grant"})"); }, nullptr,
         R"(OAuth token exchange failed: HTTP 400: {"error":"invalid_grant"})", false},
        {"status 201", "/?state={state}&code=c", [] { return Reply::json(201, "{}"); }, nullptr,
         "OAuth token exchange failed: HTTP 201: {}", false},
        {"bad token JSON", "/?state={state}&code=c", [] { return Reply::json(200, R"({"refresh_token":"r"})"); }, nullptr,
         "OAuth token exchange failed: Invalid token JSON: missing field `access_token`", false},
        {"no refresh token", "/?state={state}&code=c", [] { return Reply::json(200, R"({"access_token":"at-1"})"); }, nullptr,
         "Account storage error: account error: credentials must include a non-empty access_token and refresh_token", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each row, so that no scripted reply or recorded answer carries over to the
        // next.
        SignInRig rig({redirect_request(c.redirect)});
        if (c.token) rig.identity.token_reply = c.token;
        if (c.userinfo) rig.identity.userinfo_reply = c.userinfo;
        auto r = rig.handshake(rig.accounts(std::make_shared<MemorySecretStore>())).sign_in_with_browser(CloudProvider::GooglePhotos);
        rig.browser->finish();
        // The browser is told of success as soon as a code arrives, whatever happens after.
        EXPECT_EQ(rig.browser->answers(), std::vector<std::string>{page_answer(true)});
        if (c.ok) {
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_EQ(std::get<AccountSignedIn>(*r).account_id, c.expected);
        } else {
            ASSERT_FALSE(r);
            // Compares the beginning only, as a parser may add details after the part given in the
            // table.
            EXPECT_TRUE(r.error().display().starts_with(c.expected)) << r.error().display();
        }
    }
}

// Reports a failed start without making any connection, so the call can end only through the error
// it returns.
class FailingBrowser final : public BrowserOpener {
public:
    std::expected<void, std::string> open_url(const std::string&) override {
        return std::unexpected(std::string("Failed to open browser: No such file or directory"));
    }
};

TEST(Handshake, ABrowserThatCannotStartEndsTheCall) {
    SignInRig rig({});
    HandshakeTiming timing;
    // Built by hand rather than through rig.handshake(), in order to put another browser in place
    // of the rig's. The same is done for the missing client id below.
    OAuthHandshake h(rig.config, rig.transport, std::make_shared<FailingBrowser>(),
                     rig.accounts(std::make_shared<MemorySecretStore>()), timing);
    EXPECT_EQ(h.sign_in_with_browser(CloudProvider::GooglePhotos).error().display(),
              "Failed to open system browser: Failed to open browser: No such file or directory");
}

// Claims success but sends no redirect, so the counter is the only sign that it was used.
class CountingBrowser final : public BrowserOpener {
public:
    int opened = 0;
    std::expected<void, std::string> open_url(const std::string&) override {
        ++opened;
        return {};
    }
};

// Without a client id the provider only shows an error page and no redirect ever comes: the call
// ends at once, saying how to build with one, and the browser is never started.
TEST(Handshake, ABuildWithoutAClientIdEndsAtOnceWithoutTheBrowser) {
    SignInRig rig({});
    // Works on a copy, so the rig keeps its own client id.
    OAuthProviderConfig config = rig.config;
    config.client_id.clear();
    auto browser = std::make_shared<CountingBrowser>();
    OAuthHandshake h(config, rig.transport, browser, rig.accounts(std::make_shared<MemorySecretStore>()), HandshakeTiming{});
    auto r = h.sign_in_with_browser(CloudProvider::GoogleDrive);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, OAuthHandshakeError::Kind::NoClientId);
    // Looks only for the build option, which leaves the wording around it free to change.
    EXPECT_NE(r.error().display().find("-DVELQUIN_OAUTH_CLIENT_ID=<id>"), std::string::npos) << r.error().display();
    EXPECT_EQ(browser->opened, 0);
}

TEST(SystemBrowserOpener, StartsTheProgramFromAnArgumentVector) {
    // A URL full of shell syntax reaches the program as one argument.
    const std::string out = ::testing::TempDir() + "velquin-browser-arg";
    const std::string script = ::testing::TempDir() + "velquin-browser.sh";
    {
        std::ofstream s(script);
        // The script writes its first argument to the output file, without a newline, so the
        // content can be compared directly with the URL.
        s << "#!/bin/sh\nprintf '%s' \"$1\" > '" << out << "'\n";
    }
    // The script has to be executable to be started as a program.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // Removes what an earlier run may have left, since the loop below takes the file's existence
    // as the sign that the script ran.
    std::filesystem::remove(out);
    ::setenv("BROWSER", script.c_str(), 1);
    const std::string url = "https://id.test/auth?a=1&b=$(touch /tmp/x);`id`|cat";
    ASSERT_TRUE(SystemBrowserOpener().open_url(url));
    // The script runs on its own, so the test polls for its file, for at most 200 × 10 ms = 2 s.
    for (int i = 0; i < 200 && !std::filesystem::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The shell creates the file before printf fills it. Reading at once could find it still
    // empty.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(out);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, url);
    ::setenv("BROWSER", "/nonexistent/velquin-browser", 1);
    // A program that does not exist must be reported by open_url() itself, not just fail later in
    // a child process.
    auto missing = SystemBrowserOpener().open_url(url);
    ::unsetenv("BROWSER");
    // BROWSER is unset before this check, so stopping here does not leave the bad path set for
    // later tests.
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Failed to open browser: ")) << missing.error();
}

// Of two codes the first is taken. A broken escape such as %zz is kept as text, while a code that
// decodes to invalid UTF-8, such as %FF, counts as absent: the error beside it then decides, and
// without one the request is ignored. A wrong method, path or state is ignored too.
TEST(ReadRedirect, TakesTheFirstCodeOfAMatchingRequestLine) {
    struct Case {
        const char* request;
        RedirectOutcome::Kind kind;
        const char* code;
    } cases[] = {
        {"GET /?state=S&code=abc HTTP/1.1\r\n\r\n", RedirectOutcome::Kind::Code, "abc"},
        {"GET /?code=1&code=2&state=S HTTP/1.1\r\n", RedirectOutcome::Kind::Code, "1"},
        {"GET /?state=S&code=%E2%82%AC%zz HTTP/1.1\r\n", RedirectOutcome::Kind::Code, "\xe2\x82\xac%zz"},
        {"GET /?state=S&code=%FF&error=x HTTP/1.1\r\n", RedirectOutcome::Kind::Error, ""},
        {"GET /?state=S&code=%FF HTTP/1.1\r\n", RedirectOutcome::Kind::Ignored, ""},
        {"GET /?state=S HTTP/1.1\r\n", RedirectOutcome::Kind::Ignored, ""},
        {"GET /?state=T&code=abc HTTP/1.1\r\n", RedirectOutcome::Kind::Ignored, ""},
        {"GET /?code=abc HTTP/1.1\r\n", RedirectOutcome::Kind::Ignored, ""},
        {"POST /?state=S&code=abc HTTP/1.1\r\n", RedirectOutcome::Kind::Ignored, ""},
        {"GET /cb?state=S&code=abc HTTP/1.1\r\n", RedirectOutcome::Kind::Ignored, ""},
        {"", RedirectOutcome::Kind::Ignored, ""},
    };
    for (const Case& c : cases) {
        // The expected state is "S" for every row, so the row with "T" stands for a forged one.
        RedirectOutcome o = read_redirect(c.request, "S");
        EXPECT_EQ(o.kind, c.kind) << c.request;
        EXPECT_EQ(o.code, c.code) << c.request;
    }
}

TEST(Pkce, VerifierAndChallengeAreBase64UrlOfTheRightLengths) {
    // 32 bytes are ten groups of three, giving 40 characters, and two bytes left over, giving 3
    // more.
    auto v = random_base64url(32);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->size(), 43u);
    EXPECT_EQ(v->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
    // Two draws of 256 random bits do not coincide in practice; equal values would mean that the
    // source repeats itself.
    EXPECT_NE(*v, *random_base64url(32));
    // SHA-256 of "abc" as openssl prints it, in the URL alphabet without padding.
    EXPECT_EQ(code_challenge("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
    // Chosen to hit both characters in which the URL alphabet differs. The bits 111110 111111
    // 1111, filled up with two zeros, are 62, 63 and 60: "-", "_" and "8".
    EXPECT_EQ(base64url("\xfb\xff"), "-_8");
}

}  // namespace
}  // namespace corlith::oauth
