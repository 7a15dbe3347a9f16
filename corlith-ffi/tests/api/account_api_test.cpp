// The account and Drive functions and the browser sign-in, over the real account service (an
// in-memory credential store, a scripted token endpoint) and the real Drive folder browser, whose
// client reaches the account service through the forwarding proxy as init_editor wires it.
#include <gtest/gtest.h>

#include <mutex>

#include "api/api.hpp"
#include "api/global_account_proxy.hpp"
#include "api/provider.hpp"
#include "cells_guard.hpp"
#include "google_drive/google_drive_publisher.hpp"
#include "oauth/oauth_account_adapter.hpp"
#include "oauth/secret_store.hpp"

namespace corlith::api {
namespace {

using ports::CloudProvider;

// Runs the account and Drive functions on plain texts and compares their answers and errors with
// exact texts. One group of tests needs the process-wide cells empty and shows what is reported
// before anything is wired; the fixture ApiAccount fills three cells and is used by the rest.
// There a call goes from the API function to the service in the cell, and a Drive call comes back
// through GlobalAccountProxy to the same account service for its token. Tests steer the services
// from outside by changing the fixture's clock and the callables inside its scripted endpoints,
// which are read at call time. Tests that depend on the cells start with the fresh-cells guard,
// since a cell filled earlier would change the expected errors.
constexpr std::string_view kBadCredentials =
    "Invalid OAuth credentials JSON; paste credentials captured from the OAuth handshake";
// The clock's starting point in Unix seconds. Expected expiry times are this plus the lifetime, so
// 3599 seconds gives 1700003599 in the texts below; changing it means changing those texts.
constexpr std::int64_t kNow = 1'700'000'000;

// Folds either outcome into one string, so a table can hold calls with different result types. The
// "ok: " prefix makes an unexpected success show up as a readable mismatch.
std::string error_of(const ApiResult<std::string>& r) { return r ? "ok: " + *r : r.error(); }
std::string error_of(const ApiResult<void>& r) { return r ? "ok" : r.error(); }

// Characters other than letters and digits are dropped and the whole remainder must match:
// "google.drive!" becomes "googledrive" and is accepted, while "googlephotos2" keeps its digit and
// is refused. A part of a name, such as "drive", is not enough.
TEST(ApiProviderText, LettersAndDigitsLowerCasedNameTheProvider) {
    struct Row {
        std::string_view text;
        // Empty means that the text must be refused.
        std::optional<CloudProvider> provider;
    };
    const Row rows[] = {
        {"GooglePhotos", CloudProvider::GooglePhotos}, {"google_photos", CloudProvider::GooglePhotos},
        {"Google Photos", CloudProvider::GooglePhotos}, {"GoogleDrive", CloudProvider::GoogleDrive},
        {"GOOGLE-Drive", CloudProvider::GoogleDrive},  {"google.drive!", CloudProvider::GoogleDrive},
        {"drive", std::nullopt},                       {"Photos", std::nullopt},
        {"", std::nullopt},                            {"googlephotos2", std::nullopt},
        {"gööglephotos", std::nullopt},
    };
    for (const Row& row : rows) {
        auto p = parse_provider(row.text);
        if (row.provider) {
            ASSERT_TRUE(p) << row.text;
            EXPECT_EQ(*p, *row.provider) << row.text;
        } else {
            ASSERT_FALSE(p) << row.text;
            // The error quotes the text as the caller gave it, not the reduced form used for
            // matching.
            EXPECT_EQ(p.error(), "Unknown provider: " + std::string(row.text));
        }
    }
}

// Before init_editor: a bad provider or bad credentials are reported first, then the empty cell.
TEST(ApiAccountBeforeInit, ArgumentsFirstThenTheEmptyCell) {
    CORLITH_REQUIRE_FRESH_CELLS();
    const std::string account = "Account not initialized. Call init_editor() first.";
    const std::string drive = "Drive folder browser not initialized. Call init_editor() first.";
    // Complete credentials, so that the sign-in rows using them get past parsing and reach the
    // later checks.
    const std::string creds = R"({"access_token":"a","refresh_token":"r","account_id":"x","token_type":"Bearer"})";
    struct Row {
        std::string call;
        std::string got;
        std::string want;
    };
    // The calls run while this array is being built, in row order, before the first comparison.
    // The three sign-in rows fix the order of checks: empty credentials with the unknown "dropbox"
    // report the credentials, good credentials with "dropbox" report the provider, and only when
    // both are good is the empty cell reported.
    const Row rows[] = {
        {"token", error_of(account_access_token_for_provider("Photos")), "Unknown provider: Photos"},
        {"token", error_of(account_access_token_for_provider("GooglePhotos")), account},
        {"refresh", error_of(account_refresh()), account},
        {"revoke", error_of(account_revoke()), account},
        {"sign in empty", error_of(account_sign_in_for_provider("", "dropbox")), std::string(kBadCredentials)},
        {"sign in", error_of(account_sign_in_for_provider(creds, "dropbox")), "Unknown provider: dropbox"},
        {"sign in", error_of(account_sign_in_for_provider(creds, "GoogleDrive")), account},
        {"sign out", error_of(account_sign_out_for_provider("x")), "Unknown provider: x"},
        {"sign out", error_of(account_sign_out_for_provider("google_drive")), account},
        {"state", error_of(account_state_for_provider("Photos")), "Unknown provider: Photos"},
        {"state", error_of(account_state_for_provider("GooglePhotos")), account},
        {"create", error_of(drive_create_folder("a", std::nullopt)), drive},
        {"list", error_of(drive_list_folders(std::nullopt)), drive},
        {"browser", error_of(sign_in_with_browser("nope")), "Unknown provider: nope"},
        {"browser", error_of(sign_in_with_browser("GooglePhotos")),
         "OAuth handshake not initialized. Call init_editor() first."},
    };
    for (const Row& row : rows) EXPECT_EQ(row.got, row.want) << row.call;
}

// The proxy can exist while the cell is empty and turns the missing service into an ordinary error
// result. Its text has the prefix "account error: " because it arrives as an AccountError, whereas
// the API functions report the bare sentence.
TEST(ApiGlobalAccountProxy, WithTheCellEmptyEveryOperationFailsAndCallsNothing) {
    CORLITH_REQUIRE_FRESH_CELLS();
    GlobalAccountProxy proxy;
    const std::string want = "account error: Account not initialized. Call init_editor() first.";
    // Both tokens are non-empty, so the sign-in calls cannot be failing because of what the
    // credentials contain.
    const ports::OAuthCredentials c{"a", "r", "id", std::nullopt, "Bearer"};
    EXPECT_EQ(proxy.state().error().display(), want);
    EXPECT_EQ(proxy.sign_in(c).error().display(), want);
    EXPECT_EQ(proxy.refresh().error().display(), want);
    EXPECT_EQ(proxy.sign_out().error().display(), want);
    EXPECT_EQ(proxy.revoke().error().display(), want);
    EXPECT_EQ(proxy.access_token().error().display(), want);
    EXPECT_EQ(proxy.state_for_provider(CloudProvider::GoogleDrive).error().display(), want);
    EXPECT_EQ(proxy.sign_in_for_provider(CloudProvider::GoogleDrive, c).error().display(), want);
    EXPECT_EQ(proxy.access_token_for_provider(CloudProvider::GoogleDrive).error().display(), want);
    EXPECT_EQ(proxy.sign_out_for_provider(CloudProvider::GoogleDrive).error().display(), want);
}

// Answers token requests from a script.
class ScriptedTokenHttp final : public http::TokenHttp {
public:
    // Used unless a test replaces it. It gives a new access token for 60 seconds and no new
    // refresh token, so a refresh at kNow + 10 must end with the expiry 1700000070.
    std::function<http::HttpResult()> answer = [] { return http::HttpResponse{200, R"({"access_token":"renewed-token","expires_in":60})"}; };
    // The address and form fields are ignored; a test chooses the outcome by replacing the
    // callable, which takes effect at the next request.
    http::HttpResult post_form(std::string_view, std::span<const http::NameValue>) const override { return answer(); }
};

// The Drive API as a script: records each request's URL and authorisation header.
class ScriptedDriveHttp final : public http::DriveHttp {
public:
    // Mutable, like the list it guards, because send is const and still has to record.
    mutable std::mutex mutex;
    mutable std::vector<std::pair<std::string, std::string>> requests;  // url, Authorization
    // Starts empty, and calling an empty std::function throws. A test must set it before the first
    // request it expects.
    std::function<http::HttpResult(std::string_view url)> answer;
    http::HttpResult send(std::string_view url, std::span<const http::NameValue> headers,
                          http::BodyPieces) const override {
        // Stays empty when the request has no such header, so a missing token is recorded as an
        // empty text and fails the comparison with the bearer value.
        std::string auth;
        for (const auto& h : headers)
            if (h.name == "Authorization") auth = h.value;
        {
            // Held for the recording alone; the scripted answer runs after the lock is released,
            // so it may look at the recorded requests itself.
            std::lock_guard lock(mutex);
            requests.emplace_back(std::string(url), auth);
        }
        return answer(url);
    }
};

class FakeBrowserSignIn final : public BrowserSignIn {
public:
    // Must be set before a sign-in is started. Whatever it throws passes through
    // sign_in_with_browser unchanged, which lets a test imitate a worker that fails with an
    // exception.
    std::function<std::expected<ports::AccountState, std::string>(CloudProvider)> run;
    std::expected<ports::AccountState, std::string> sign_in_with_browser(CloudProvider p) override { return run(p); }
};

// The cells as init_editor fills them for accounts: the account service, the Drive folder browser
// whose client asks the proxy for tokens, and a browser sign-in.
class ApiAccount : public ::testing::Test {
protected:
    // Builds the services from the inside out and fills the cells last. The set calls are asserted
    // because a test running against some other object in a cell would prove nothing about these
    // ones.
    void SetUp() override {
        CORLITH_REQUIRE_FRESH_CELLS();
        auto config = oauth::OAuthProviderConfig::make("client-1");
        // The clock is a callable over the fixture's own field, so assigning to now moves time for
        // a service that is already built.
        accounts = std::make_shared<oauth::OAuthAccountAdapter>(config, secrets, token_http, [this] { return now; });
        // The proxy is created before the account cell is filled below. That works because it
        // looks in the cell when it is called, not when it is constructed.
        auto client = std::make_shared<google_drive::GoogleDriveClient>(std::make_shared<GlobalAccountProxy>(), drive_http,
                                                                        "https://drive.test");
        auto drive = std::make_shared<google_drive::GoogleDrivePublisher>(accounts, client, [](auto) {});
        ASSERT_TRUE(account_cell().set(accounts));
        ASSERT_TRUE(drive_folder_browser_cell().set(drive));
        ASSERT_TRUE(oauth_sign_in_cell().set(sign_in));
    }

    std::string every_secret_text() const {
        std::string all;
        for (const auto& [key, value] : secrets->entries()) all += value + "\n";
        return all;
    }

    std::int64_t now = kNow;
    // This and the other doubles are created with the fixture, before SetUp hands them to the
    // services. The tests keep the same shared objects and can therefore script or inspect them
    // after wiring.
    std::shared_ptr<oauth::MemorySecretStore> secrets = std::make_shared<oauth::MemorySecretStore>();
    std::shared_ptr<ScriptedTokenHttp> token_http = std::make_shared<ScriptedTokenHttp>();
    std::shared_ptr<ScriptedDriveHttp> drive_http = std::make_shared<ScriptedDriveHttp>();
    std::shared_ptr<FakeBrowserSignIn> sign_in = std::make_shared<FakeBrowserSignIn>();
    // Empty until SetUp. Keeping the concrete service lets a test compare its direct answers with
    // those that come through the proxy.
    std::shared_ptr<oauth::OAuthAccountAdapter> accounts;
};

// The rows run in order against one fixture, so an accepted row signs in over the account left by
// the row before it. Success answers the new state, which names the account but holds no token;
// text that cannot be read gives one fixed sentence whatever the cause.
TEST_F(ApiAccount, PastedCredentialsAreReadStrictlyAndNeverEchoed) {
    struct Row {
        std::string_view name;
        std::string text;
        std::string want;  // the answer text, or the error
    };
    // Left without braces and token type so that each row can complete or spoil it. Both tokens
    // begin with "tok-", which lets a single search find either of them in an error or in the log.
    const std::string fields = R"("access_token":"tok-A","refresh_token":"tok-R","account_id":"ann@example.com")";
    const std::string signed_in_no_expiry =
        R"({"SignedIn":{"account_id":"ann@example.com","access_token_expires_at":null,"needs_refresh":false}})";
    const std::string bad(kBadCredentials);
    // An unknown member is skipped even when its value is nested, but a repeated known one is
    // refused. The array form is positional, with the lifetime fourth: null may stand there, yet
    // leaving out the fifth value is an error. The million opening brackets must be refused
    // without using up the call stack.
    const Row rows[] = {
        {"no lifetime", "{" + fields + R"(,"token_type":"Bearer"})", signed_in_no_expiry},
        {"null lifetime", "{" + fields + R"(,"expires_in_secs":null,"token_type":"Bearer"})", signed_in_no_expiry},
        {"lifetime",
         "{" + fields + R"(,"expires_in_secs":3599,"token_type":"Bearer"})",
         R"({"SignedIn":{"account_id":"ann@example.com","access_token_expires_at":1700003599,"needs_refresh":false}})"},
        {"extra member", "{" + fields + R"(,"scope":[1,{"a":2}],"token_type":"Bearer"})", signed_in_no_expiry},
        {"array of five", R"(["tok-A","tok-R","ann@example.com",null,"Bearer"])", signed_in_no_expiry},
        {"array of four", R"(["tok-A","tok-R","ann@example.com",null])", bad},
        {"no token type", "{" + fields + "}", bad},
        {"negative lifetime", "{" + fields + R"(,"expires_in_secs":-1,"token_type":"Bearer"})", bad},
        {"fractional lifetime", "{" + fields + R"(,"expires_in_secs":3599.5,"token_type":"Bearer"})", bad},
        {"token twice", "{" + fields + R"(,"access_token":"tok-A","token_type":"Bearer"})", bad},
        {"empty object", "{}", bad},
        {"empty text", "", bad},
        {"truncated", "{" + fields, bad},
        {"trailing text", "{" + fields + R"(,"token_type":"Bearer"} x)", bad},
        {"deep", std::string(1'000'000, '['), bad},
        {"empty access token",
         R"({"access_token":"","refresh_token":"tok-R","account_id":"a","token_type":"Bearer"})",
         // The account service's refusal is an AccountError of the general kind.
         "Sign in failed: account error: credentials must include a non-empty access_token and refresh_token"},
    };
    // Nothing a call writes to the diagnostic stream may carry a token either.
    ::testing::internal::CaptureStderr();
    for (const Row& row : rows) {
        auto r = account_sign_in_for_provider(row.text, "GoogleDrive");
        // A row's expected text is compared with whichever of answer and error came back; the two
        // kinds of text cannot be mistaken for each other.
        EXPECT_EQ(r ? *r : r.error(), row.want) << row.name;
        if (!r) {
            EXPECT_EQ(r.error().find("tok-"), std::string::npos) << row.name;
        }
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("tok-"), std::string::npos) << log;
}

// One account is followed through sign-in, expiry, refresh and sign-out, so each step relies on
// the state left by the one before.
TEST_F(ApiAccount, StateSignOutAndTokensPerProvider) {
    // The signed-out state is a JSON string, so the quotation marks belong to the answer.
    EXPECT_EQ(account_state_for_provider("GooglePhotos").value(), "\"SignedOut\"");
    EXPECT_EQ(account_access_token_for_provider("GooglePhotos").error(), "Access token failed: no account is signed in");

    const std::string creds =
        R"({"access_token":"tok-A","refresh_token":"tok-R","account_id":"ann","expires_in_secs":10,"token_type":"Bearer"})";
    ASSERT_TRUE(account_sign_in_for_provider(creds, "google photos"));
    EXPECT_EQ(account_state_for_provider("GooglePhotos").value(),
              R"({"SignedIn":{"account_id":"ann","access_token_expires_at":1700000010,"needs_refresh":false}})");
    // Signing in for Photos must leave Drive alone, since the two accounts are kept apart by
    // provider.
    EXPECT_EQ(account_state_for_provider("GoogleDrive").value(), "\"SignedOut\"");
    EXPECT_EQ(account_access_token_for_provider("googlephotos").value(), "tok-A");

    // The boundary counts as expired: at 1700000010 exactly the state says needs_refresh. Asking
    // for the state reports this and renews nothing, as the unchanged expiry shows.
    now = kNow + 10;  // the token's expiry is reached
    EXPECT_EQ(account_state_for_provider("GooglePhotos").value(),
              R"({"SignedIn":{"account_id":"ann","access_token_expires_at":1700000010,"needs_refresh":true}})");
    // The default account is the Photos one; refreshing renews its token and expiry.
    EXPECT_EQ(account_refresh().value(),
              R"({"SignedIn":{"account_id":"ann","access_token_expires_at":1700000070,"needs_refresh":false}})");

    ASSERT_TRUE(account_sign_out_for_provider("GooglePhotos"));
    EXPECT_EQ(account_state_for_provider("GooglePhotos").value(), "\"SignedOut\"");
    EXPECT_EQ(account_revoke().error(), "Revoke failed: no account is signed in");
    EXPECT_EQ(account_refresh().error(), "Refresh failed: no account is signed in");
}

// A lifetime of 0 puts the expiry at the sign-in moment itself, so the stored token is already due
// for renewal when the two calls are made.
TEST_F(ApiAccount, AFailedRefreshNamesNoToken) {
    const std::string creds =
        R"({"access_token":"tok-A","refresh_token":"tok-R","account_id":"ann","expires_in_secs":0,"token_type":"Bearer"})";
    ASSERT_TRUE(account_sign_in_for_provider(creds, "GooglePhotos"));
    // Replaced after the sign-in, which needs no token request. A 400 answer with invalid_grant is
    // what the service reports as a revoked account.
    token_http->answer = [] { return http::HttpResponse{400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})"}; };
    ::testing::internal::CaptureStderr();
    auto r = account_refresh();
    auto t = account_access_token_for_provider("GooglePhotos");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("tok-"), std::string::npos) << log;
    ASSERT_FALSE(r);
    // The provider's body is passed on word for word behind the status, so the log and error
    // checks cover the tokens the client holds, not what a provider might send.
    EXPECT_EQ(r.error(), "Refresh failed: account was revoked at the provider: provider returned 400: "
                         R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})");
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().find("tok-"), std::string::npos) << t.error();
}

TEST_F(ApiAccount, DriveFoldersThroughTheProxyWithTheSignedInAccountsToken) {
    // The proxy's failure to supply a token reaches the caller as a need to sign in, not as a
    // network error.
    EXPECT_EQ(drive_list_folders(std::nullopt).error(), "List Drive folders failed: folder browser requires authentication");
    EXPECT_TRUE(drive_http->requests.empty());  // without a token nothing is sent

    const std::string creds = R"({"access_token":"tok-D","refresh_token":"tok-R","account_id":"ann","token_type":"Bearer"})";
    ASSERT_TRUE(account_sign_in_for_provider(creds, "GoogleDrive"));
    // One callable serves both operations: an address with a query right after "files" gets the
    // two-folder list, anything else gets the created folder.
    drive_http->answer = [](std::string_view url) -> http::HttpResult {
        if (url.find("/drive/v3/files?") != std::string_view::npos)
            return http::HttpResponse{200, R"({"files":[{"id":"f1","name":"Trips","parents":["root"]},)"
                                           R"({"id":"f2","name":"Näh \"x\"","parents":["p9"]}]})"};
        return http::HttpResponse{200, R"({"id":"f3","name":"New","parents":["f1"]})"};
    };
    // A parent of "root" is written as null, while "p9" is kept. The quotation marks in the second
    // name are escaped again on output and the umlaut is left as it is.
    EXPECT_EQ(drive_list_folders(std::nullopt).value(),
              R"([{"id":"f1","name":"Trips","parent_id":null},{"id":"f2","name":"Näh \"x\"","parent_id":"p9"}])");
    // The scripted list is the same as before; this call matters for the parent in its recorded
    // request, checked below.
    ASSERT_TRUE(drive_list_folders(std::string("f1")));
    EXPECT_EQ(drive_create_folder("New", std::string("f1")).value(), R"({"id":"f3","name":"New","parent_id":"f1"})");

    ASSERT_EQ(drive_http->requests.size(), 3u);
    // No parent given means the query asks for the children of root. The plus signs are encoded
    // spaces.
    EXPECT_NE(drive_http->requests[0].first.find("'root'+in+parents"), std::string::npos);
    EXPECT_NE(drive_http->requests[1].first.find("'f1'+in+parents"), std::string::npos);
    for (const auto& [url, auth] : drive_http->requests) EXPECT_EQ(auth, "Bearer tok-D");

    // Set after the request count was checked. A transport failure gains a prefix at each layer on
    // its way up, and the full chain is compared.
    drive_http->answer = [](std::string_view) -> http::HttpResult { return std::unexpected("connection refused"); };
    EXPECT_EQ(drive_create_folder("x", std::nullopt).error(), "Create Drive folder failed: network error: http transport error: connection refused");
}

// A returned failure and a thrown exception are told apart by their prefix: "Sign in failed" for
// the first, "Task execution error" for the second. The exception must end up as an error text and
// not reach the caller.
TEST_F(ApiAccount, BrowserSignInAnswersTheStateOrItsFailure) {
    sign_in->run = [](CloudProvider p) -> std::expected<ports::AccountState, std::string> {
        if (p == CloudProvider::GoogleDrive) return ports::AccountSignedIn{"bob", std::nullopt, false};
        return std::unexpected("OAuth handshake was cancelled");
    };
    EXPECT_EQ(sign_in_with_browser("GoogleDrive").value(),
              R"({"SignedIn":{"account_id":"bob","access_token_expires_at":null,"needs_refresh":false}})");
    EXPECT_EQ(sign_in_with_browser("GooglePhotos").error(), "Sign in failed: OAuth handshake was cancelled");
    sign_in->run = [](CloudProvider) -> std::expected<ports::AccountState, std::string> {
        throw std::runtime_error("worker lost");
    };
    EXPECT_EQ(sign_in_with_browser("GooglePhotos").error(), "Task execution error: worker lost");
}

TEST_F(ApiAccount, TheProxyForwardsToTheServiceInTheCell) {
    GlobalAccountProxy proxy;
    // The text lacks the "account error: " prefix of the empty-cell case, which shows that the
    // service itself answered.
    EXPECT_EQ(proxy.access_token().error().display(), "no account is signed in");
    const ports::OAuthCredentials c{"tok-A", "tok-R", "ann", std::nullopt, "Bearer"};
    ASSERT_TRUE(proxy.sign_in(c));
    // Signing in through the proxy and reading the token directly from the service shows that both
    // act on one account.
    EXPECT_EQ(accounts->access_token().value(), "tok-A");
    EXPECT_EQ(proxy.state(), accounts->state());
}

}  // namespace
}  // namespace corlith::api
