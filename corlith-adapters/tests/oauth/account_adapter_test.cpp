// The account service over an in-memory credential store and a scripted token endpoint.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "oauth/oauth_account_adapter.hpp"

namespace corlith::oauth {
namespace {

using ports::AccountSignedIn;
using ports::AccountSignedOut;
using ports::OAuthCredentials;
using Map = std::map<std::string, std::string, std::less<>>;

// Base of the fixture's clock. Token lifetimes are added to it directly, so a lifetime of 3600
// gives the 1003600 that appears in stored meta.
constexpr std::int64_t kNow = 1'000'000;

// Answers token requests from a script and records the forms it was sent.
class ScriptedTokenHttp final : public http::TokenHttp {
public:
    // Mutable because post_form() is const yet has to record. It guards calls only; answer is not
    // locked, so a test assigns it while no request is running.
    mutable std::mutex mutex;
    // The tests read this without the mutex, which holds only because they do so after the calling
    // threads are joined or on the thread that made the calls.
    mutable std::vector<std::pair<std::string, std::vector<http::NameValue>>> calls;
    // The default reply has neither expires_in nor refresh_token. A test that cares about them
    // assigns its own reply before making the call.
    std::function<http::HttpResult()> answer = [] { return http::HttpResponse{200, R"({"access_token":"new-access"})"}; };

    http::HttpResult post_form(std::string_view url, std::span<const http::NameValue> form) const override {
        {
            // The lock covers the recording alone and is released before answer() runs. Some
            // scripted answers block until the test lets them go; holding the mutex meanwhile
            // would make count() and any second request hang instead of showing up in calls.
            std::lock_guard lock(mutex);
            calls.emplace_back(std::string(url), std::vector<http::NameValue>(form.begin(), form.end()));
        }
        return answer();
    }
    std::size_t count() const {
        std::lock_guard lock(mutex);
        return calls.size();
    }
};

// A store whose operations fail on keys that contain a given text.
class FailingStore final : public SecretStore {
public:
    // Open to the tests so that they can seed, corrupt or delete entries without passing the
    // failure check.
    MemorySecretStore inner;
    // This text occurs in none of the keys used here, so the store works normally until a test
    // puts part of a real key in its place. Putting it back ends the failure.
    std::string fail_on = "\x01";
    // Returned for set, get and delete alike, so the words "get failed" say nothing about which
    // operation was refused.
    errors::SecretStoreError error = errors::SecretStoreError::storage("get failed: boom");
    // The check comes before the inner store is touched, so a refused write leaves the entries as
    // they were.
    std::expected<void, errors::SecretStoreError> set_secret(std::string_view k, std::string_view v) override {
        if (k.find(fail_on) != std::string_view::npos) return std::unexpected(error);
        return inner.set_secret(k, v);
    }
    std::expected<std::optional<std::string>, errors::SecretStoreError> get_secret(std::string_view k) override {
        if (k.find(fail_on) != std::string_view::npos) return std::unexpected(error);
        return inner.get_secret(k);
    }
    std::expected<void, errors::SecretStoreError> delete_secret(std::string_view k) override {
        if (k.find(fail_on) != std::string_view::npos) return std::unexpected(error);
        return inner.delete_secret(k);
    }
};

// Holds everything an adapter is built from. Each test calls make() for a local adapter, which is
// therefore destroyed before the fixture members that its clock refers to.
struct AccountService : ::testing::Test {
    std::shared_ptr<FailingStore> store = std::make_shared<FailingStore>();
    std::shared_ptr<ScriptedTokenHttp> http = std::make_shared<ScriptedTokenHttp>();
    // Atomic because the clock lambda may be read on the threads that the concurrency tests start.
    std::atomic<std::int64_t> now{kNow};
    OAuthProviderConfig config{"https://id.test/o/oauth2/v2/auth", "https://id.test/token", "https://id.test/revoke",
                               "https://id.test/oauth2/v2/userinfo", "client-123", ""};
    // Passes the current config, so a test that needs another setting changes it before this call.
    // The clock captures the fixture, which lets a test move time forward under an adapter that
    // already exists.
    std::unique_ptr<OAuthAccountAdapter> make() {
        return std::make_unique<OAuthAccountAdapter>(config, store, http, [this] { return now.load(); });
    }
    // Returns a copy taken from the inner store, so it works even while fail_on is set. Indexing
    // the copy with a missing key yields an empty string and never alters the store.
    Map entries() const { return store->inner.entries(); }
    // Derives both tokens from the id: "a" gives "access-a" and "refresh-a". A lifetime of 0 makes
    // a token that is already due at the current time, and nullopt one that has no expiry.
    static OAuthCredentials creds(std::string id, std::optional<std::uint64_t> expires = 3600) {
        return {"access-" + id, "refresh-" + id, id, expires, "Bearer"};
    }
};

TEST_F(AccountService, SignInStoresTheTokensMetaAndCurrentKey) {
    auto a = make();
    auto st = a->sign_in_for_provider(CloudProvider::GoogleDrive, creds("ann@example.com"));
    ASSERT_TRUE(st) << st.error().display();
    EXPECT_EQ(*st, AccountState(AccountSignedIn{"ann@example.com", kNow + 3600, false}));
    // Comparing the whole map also catches stray entries. Each account takes three keys under its
    // provider's prefix, and one further key names the current account.
    EXPECT_EQ(entries(), (Map{
                             {"oauth.drive.ann@example.com.access", "access-ann@example.com"},
                             {"oauth.drive.ann@example.com.meta",
                              R"({"account_id":"ann@example.com","token_type":"Bearer","expires_at":1003600})"},
                             {"oauth.drive.ann@example.com.refresh", "refresh-ann@example.com"},
                             {"oauth.drive.current", "ann@example.com"},
                         }));
    // The provider-less operations act on Google Photos, which has no account.
    EXPECT_EQ(*a->state(), AccountState(AccountSignedOut{}));
    EXPECT_EQ(a->access_token().error().display(), "no account is signed in");
    EXPECT_EQ(a->refresh().error().display(), "no account is signed in");
    EXPECT_EQ(a->revoke().error().display(), "no account is signed in");
}

TEST_F(AccountService, RefusesCredentialsWithoutBothTokens) {
    auto a = make();
    auto c = creds("x");
    // Only the refresh token is emptied; the access token stays "access-x", so one missing token
    // is enough for the refusal.
    c.refresh_token.clear();
    EXPECT_EQ(a->sign_in(c).error().display(),
              "account error: credentials must include a non-empty access_token and refresh_token");
    // The refusal has to come before the first write, or a partial account would be left behind.
    EXPECT_TRUE(entries().empty());
}

TEST_F(AccountService, SigningInAnotherAccountRemovesTheFormerOne) {
    auto a = make();
    ASSERT_TRUE(a->sign_in(creds("a")));
    // Signing in "b" must drop the three entries of "a" and repoint the current key. It has no
    // lifetime, which the meta records as an explicit null.
    ASSERT_TRUE(a->sign_in(creds("b", std::nullopt)));
    EXPECT_EQ(entries(), (Map{
                             {"oauth.photos.b.access", "access-b"},
                             {"oauth.photos.b.meta", R"({"account_id":"b","token_type":"Bearer","expires_at":null})"},
                             {"oauth.photos.b.refresh", "refresh-b"},
                             {"oauth.photos.current", "b"},
                         }));
    ASSERT_TRUE(a->sign_out());
    EXPECT_TRUE(entries().empty());
    EXPECT_TRUE(a->sign_out());  // nothing to do is no failure
}

TEST_F(AccountService, NeedsRefreshFromTheExpirySecondOnAndNeverWithoutExpiry) {
    auto a = make();
    ASSERT_TRUE(a->sign_in(creds("a", 10)));
    // One second before the expiry of kNow + 10 the token still counts as good; at kNow + 10
    // exactly it is due. The comparison therefore includes the expiry second itself.
    now = kNow + 9;
    EXPECT_EQ(*a->state(), AccountState(AccountSignedIn{"a", kNow + 10, false}));
    now = kNow + 10;
    EXPECT_EQ(*a->state(), AccountState(AccountSignedIn{"a", kNow + 10, true}));

    // A Drive account sits beside the Photos account, each with its own expiry. Without one, even
    // a clock a billion later does not make the token due.
    ASSERT_TRUE(a->sign_in_for_provider(CloudProvider::GoogleDrive, creds("d", std::nullopt)));
    now = kNow + 1'000'000'000;
    EXPECT_EQ(*a->state_for_provider(CloudProvider::GoogleDrive), AccountState(AccountSignedIn{"d", std::nullopt, false}));
    EXPECT_EQ(*a->access_token_for_provider(CloudProvider::GoogleDrive), "access-d");
    // state() merely reported the due Photos token and did not renew it, so no request has gone
    // out.
    EXPECT_EQ(http->count(), 0u);
}

TEST_F(AccountService, AnExpiredTokenIsRefreshedBeforeItIsHandedOut) {
    auto a = make();
    ASSERT_TRUE(a->sign_in(creds("a", 10)));
    now = kNow + 20;
    // The unknown field "extra" is part of the reply to show that it is ignored rather than
    // rejected.
    http->answer = [] {
        return http::HttpResponse{200, R"({"access_token":"fresh","expires_in":100,"token_type":"Bearer","extra":1})"};
    };
    EXPECT_EQ(*a->access_token(), "fresh");
    // Asserted, not just expected, because the lines below index into calls and into the form.
    ASSERT_EQ(http->count(), 1u);
    EXPECT_EQ(http->calls[0].first, "https://id.test/token");
    const auto& form = http->calls[0].second;
    // The fields are checked by position, so their order is fixed as well. There is no
    // client_secret among them; the next test configures one and gets a fourth field.
    ASSERT_EQ(form.size(), 3u);
    EXPECT_EQ(std::pair(form[0].name, form[0].value), std::pair(std::string("grant_type"), std::string("refresh_token")));
    EXPECT_EQ(std::pair(form[1].name, form[1].value), std::pair(std::string("refresh_token"), std::string("refresh-a")));
    EXPECT_EQ(std::pair(form[2].name, form[2].value), std::pair(std::string("client_id"), std::string("client-123")));
    auto e = entries();
    EXPECT_EQ(e["oauth.photos.a.access"], "fresh");
    EXPECT_EQ(e["oauth.photos.a.refresh"], "refresh-a");  // the answer carried none: kept
    // The new expiry counts from the time of the refresh, not of the sign-in: 1000020 + 100 =
    // 1000120.
    EXPECT_EQ(e["oauth.photos.a.meta"], R"({"account_id":"a","token_type":"Bearer","expires_at":1000120})");
    EXPECT_EQ(*a->state(), AccountState(AccountSignedIn{"a", kNow + 120, false}));
}

TEST_F(AccountService, RefreshKeepsOrReplacesTheRefreshTokenAndSendsAConfiguredSecret) {
    // Has to be set before make(), which hands the config to the adapter.
    config.client_secret = "shh";
    auto a = make();
    ASSERT_TRUE(a->sign_in(creds("a")));
    http->answer = [] { return http::HttpResponse{200, R"({"access_token":"t1","refresh_token":""})"}; };
    // The sign-in had a lifetime of 3600, but this reply names none, so the old expiry is dropped
    // rather than carried over to the new token.
    EXPECT_EQ(*a->refresh(), AccountState(AccountSignedIn{"a", std::nullopt, false}));
    // An empty refresh_token in the reply is treated like an absent one; storing it would lose the
    // only means of refreshing again.
    EXPECT_EQ(entries()["oauth.photos.a.refresh"], "refresh-a");
    http->answer = [] { return http::HttpResponse{200, R"({"access_token":"t2","refresh_token":"r2"})"}; };
    ASSERT_TRUE(a->refresh());
    EXPECT_EQ(entries()["oauth.photos.a.refresh"], "r2");
    // Index 1 is the second refresh. The secret goes last, after the three fields that are sent in
    // every case here.
    ASSERT_EQ(http->calls[1].second.size(), 4u);
    EXPECT_EQ(http->calls[1].second[3].name, "client_secret");
    EXPECT_EQ(http->calls[1].second[3].value, "shh");
}

// Covers the ways a refresh can fail: refused by the provider, no connection, unreadable JSON and
// an empty token. Of the two replies with status 400, only the one that mentions invalid_grant is
// reported as a revoked account.
TEST_F(AccountService, RefreshFailuresChangeNothingStored) {
    struct Case {
        http::HttpResult answer;
        std::string display;
    } cases[] = {
        {http::HttpResponse{400, R"({"error":"invalid_grant"})"},
         R"(account was revoked at the provider: provider returned 400: {"error":"invalid_grant"})"},
        {http::HttpResponse{400, "bad request"}, "access token refresh failed: provider returned 400: bad request"},
        {std::unexpected(std::string("https://id.test/token: Couldn't connect")),
         "access token refresh failed: https://id.test/token: Couldn't connect"},
        {http::HttpResponse{200, "{"}, "access token refresh failed: invalid token response: "},
        {http::HttpResponse{200, R"({"access_token":""})"}, "access token refresh failed: token response carried no access_token"},
    };
    auto a = make();
    // With a lifetime of 0 the expiry equals the unmoved clock, so each access_token() call below
    // has to attempt a refresh.
    ASSERT_TRUE(a->sign_in(creds("a", 0)));
    const Map before = entries();
    for (const Case& c : cases) {
        // Captures the loop's case by reference, which is sound because the reply is used only
        // within this iteration.
        http->answer = [&] { return c.answer; };
        auto r = a->access_token();
        ASSERT_FALSE(r);
        // Only the start is compared, since the text after "invalid token response: " comes from
        // the JSON parser.
        EXPECT_TRUE(r.error().display().starts_with(c.display)) << r.error().display();
        EXPECT_EQ(entries(), before);
    }
    // After all five failures, the revoked one included, the account is still signed in and still
    // due for a refresh.
    EXPECT_EQ(*a->state(), AccountState(AccountSignedIn{"a", kNow, true}));
}

TEST_F(AccountService, ConcurrentCallersShareOneRefresh) {
    auto a = make();
    ASSERT_TRUE(a->sign_in(creds("a", 0)));
    std::mutex gate_mutex;
    std::condition_variable gate;
    bool open = false;
    // Holds the one reply back until the gate opens, which keeps the refresh in flight while the
    // other callers arrive.
    http->answer = [&] {
        std::unique_lock lock(gate_mutex);
        gate.wait(lock, [&] { return open; });
        return http::HttpResult(http::HttpResponse{200, R"({"access_token":"shared","expires_in":600})"});
    };
    std::vector<std::thread> callers;
    // Sized in advance so that each thread writes its own element, with no lock and no
    // reallocation.
    std::vector<std::string> tokens(8);
    for (int i = 0; i < 8; ++i)
        callers.emplace_back([&, i] {
            auto t = a->access_token();
            tokens[i] = t ? *t : t.error().display();
        });
    // Every caller has found the token expired and joined the refresh by the time it answers.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        std::lock_guard lock(gate_mutex);
        // Set under the mutex that the waiting side checks it with, so the wake-up cannot fall
        // between its check and its wait.
        open = true;
    }
    gate.notify_all();
    // The threads use locals of this test by reference, so they must end before the results are
    // read and before those locals go away.
    for (auto& t : callers) t.join();
    // Eight callers, one request. A caller that came late would not add another, because the
    // stored token is then good for 600.
    EXPECT_EQ(http->count(), 1u);
    for (const auto& t : tokens) EXPECT_EQ(t, "shared");
}

// The failing counterpart of the test above: callers that joined a refresh get its error instead
// of each trying again.
TEST_F(AccountService, WaitersReceiveTheLeadersFailure) {
    auto a = make();
    ASSERT_TRUE(a->sign_in(creds("a", 0)));
    std::atomic<bool> release{false};
    http->answer = [&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The body is plain text, not JSON, and still leads to the revoked error, so the match
        // does not depend on a parsed error field.
        return http::HttpResult(http::HttpResponse{400, "invalid_grant"});
    };
    std::vector<std::string> texts(4);
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&, i] { texts[i] = a->access_token().error().display(); });
    // The wait matters more here than in the success case. A failed refresh leaves the token due,
    // so a caller that arrived after it would send a request of its own and raise the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    release = true;
    for (auto& t : callers) t.join();
    EXPECT_EQ(http->count(), 1u);
    for (const auto& t : texts) EXPECT_EQ(t, "account was revoked at the provider: provider returned 400: invalid_grant");
}

TEST_F(AccountService, MissingOrCorruptMetaAndNonUtf8Tokens) {
    auto a = make();
    ASSERT_TRUE(a->sign_in(creds("a", 0)));
    // The current key still names "a", yet without its meta the state reads as signed out.
    ASSERT_TRUE(store->inner.delete_secret("oauth.photos.a.meta"));
    EXPECT_EQ(*a->state(), AccountState(AccountSignedOut{}));
    EXPECT_EQ(*a->access_token(), "access-a");  // no meta, so no expiry to act on

    // Valid JSON that lacks a required field is reported as corrupt, unlike meta that is absent
    // altogether.
    ASSERT_TRUE(store->inner.set_secret("oauth.photos.a.meta", R"({"account_id":"a"})"));
    EXPECT_TRUE(a->state().error().display().starts_with("account error: corrupt account meta: missing field `token_type`"))
        << a->state().error().display();
    // A repeated field is refused instead of letting one of the two values win.
    ASSERT_TRUE(store->inner.set_secret("oauth.photos.a.meta", R"({"account_id":"a","account_id":"b","token_type":""})"));
    EXPECT_TRUE(a->state().error().display().starts_with("account error: corrupt account meta: duplicate field"));

    // Usable meta again: the unknown field "x" is skipped and a missing expires_at means no
    // expiry. The next failure can thus only come from the access token.
    ASSERT_TRUE(store->inner.set_secret("oauth.photos.a.meta", R"({"account_id":"a","token_type":"Bearer","x":[1]})"));
    // The byte 0xFF occurs nowhere in valid UTF-8.
    ASSERT_TRUE(store->inner.set_secret("oauth.photos.a.access", "\xff"));
    EXPECT_EQ(a->access_token().error().display(), "account error: stored access token is not UTF-8");
    ASSERT_TRUE(store->inner.set_secret("oauth.photos.current", "\xfe"));
    EXPECT_EQ(a->state().error().display(), "account error: stored current account is not UTF-8");
}

TEST_F(AccountService, StoreFailuresShowTheStoresOwnText) {
    auto a = make();
    ASSERT_TRUE(a->sign_in(creds("a")));
    // Set only after the sign-in, which has to write this very key.
    store->fail_on = "oauth.photos.current";
    // The prefix appears twice because the account error puts its own in front of the store's
    // complete text, which begins with the same words. The unavailable error below shows the two
    // parts apart.
    EXPECT_EQ(a->state().error().display(), "secure storage error: secure storage error: get failed: boom");
    store->error = errors::SecretStoreError::unavailable("no bus");
    EXPECT_EQ(a->sign_out().error().display(), "secure storage error: secure storage unavailable: no bus");
}

TEST_F(AccountService, TheOldSingleAccountLayoutMovesToGooglePhotos) {
    auto& s = store->inner;
    // The old keys have no provider part: "oauth.current" and "oauth.L.access" in place of
    // "oauth.photos.current" and "oauth.photos.L.access".
    ASSERT_TRUE(s.set_secret("oauth.current", "L"));
    ASSERT_TRUE(s.set_secret("oauth.L.access", "la"));
    ASSERT_TRUE(s.set_secret("oauth.L.refresh", "lr"));
    ASSERT_TRUE(s.set_secret("oauth.L.meta", R"({"account_id":"L","token_type":"Bearer","expires_at":null})"));
    auto a = make();
    // A plain lookup is enough to start the move; no separate call is needed.
    EXPECT_EQ(*a->state(), AccountState(AccountSignedIn{"L", std::nullopt, false}));
    EXPECT_EQ(entries(), (Map{
                             {"oauth.photos.L.access", "la"},
                             {"oauth.photos.L.meta", R"({"account_id":"L","token_type":"Bearer","expires_at":null})"},
                             {"oauth.photos.L.refresh", "lr"},
                             {"oauth.photos.current", "L"},
                         }));

    // With a Google Photos account in place the old entries are only removed.
    ASSERT_TRUE(s.set_secret("oauth.current", "M"));
    // M has neither refresh token nor meta, so the clean-up must cope with an incomplete set of
    // entries. It also runs on an adapter that has already moved one account.
    ASSERT_TRUE(s.set_secret("oauth.M.access", "ma"));
    EXPECT_EQ(*a->state(), AccountState(AccountSignedIn{"L", std::nullopt, false}));
    // The four are L's three entries and the current key.
    EXPECT_EQ(entries().size(), 4u);
    EXPECT_FALSE(entries().contains("oauth.M.access"));
    EXPECT_FALSE(entries().contains("oauth.photos.M.access"));
}

TEST_F(AccountService, AFailedMigrationIsTakenUpAgainOnTheNextLookup) {
    auto& s = store->inner;
    ASSERT_TRUE(s.set_secret("oauth.current", "L"));
    ASSERT_TRUE(s.set_secret("oauth.L.access", "la"));
    ASSERT_TRUE(s.set_secret("oauth.L.refresh", "lr"));
    // Makes the move fail on one of the old account's entries, while the others remain accessible.
    store->fail_on = "oauth.L.refresh";
    auto a = make();
    EXPECT_FALSE(a->state());
    // Restores the harmless text, so the same adapter can try again.
    store->fail_on = "\x01";
    // Shows only that the lookup succeeds. No meta was seeded, so the result itself is not
    // compared.
    ASSERT_TRUE(a->state());
    EXPECT_EQ(entries()["oauth.photos.L.access"], "la");
    EXPECT_EQ(entries()["oauth.photos.L.refresh"], "lr");
    // This entry names the account to move, so it may go only once the move is complete; removing
    // it earlier would leave the retry nothing to start from.
    EXPECT_FALSE(entries().contains("oauth.current"));
}

TEST_F(AccountService, RevokeSendsTheRefreshTokenAndForgetsTheAccountOnSuccessOnly) {
    auto a = make();
    ASSERT_TRUE(a->sign_in(creds("a")));
    http->answer = [] { return http::HttpResponse{400, "nope"}; };
    EXPECT_EQ(a->revoke().error().display(), "account was revoked at the provider: revoke rejected by provider (400): nope");
    // A rejected revoke keeps all four entries, so the user can try again with the same refresh
    // token.
    EXPECT_EQ(entries().size(), 4u);
    // No reply at all is a different error from a rejection, and it keeps the account too: the
    // next revoke() still has a token to send.
    http->answer = [] { return std::unexpected(std::string("down")); };
    EXPECT_EQ(a->revoke().error().display(), "account error: revoke failed: down");
    http->answer = [] { return http::HttpResponse{200, ""}; };
    ASSERT_TRUE(a->revoke());
    EXPECT_TRUE(entries().empty());
    // Failed attempts are recorded as well, so the successful one is at index 2.
    ASSERT_EQ(http->calls.size(), 3u);
    EXPECT_EQ(http->calls[2].first, "https://id.test/revoke");
    const auto& form = http->calls[2].second;
    ASSERT_EQ(form.size(), 2u);
    EXPECT_EQ(form[0].name + "=" + form[0].value, "token=refresh-a");
    EXPECT_EQ(form[1].name + "=" + form[1].value, "token_type_hint=refresh_token");
}

}  // namespace
}  // namespace corlith::oauth
