// The credential store on a real Secret Service (gnome-keyring on a private bus, started by
// with_secret_service.sh), and the whole sign-in as a user does it, ending in that store.
#include <gtest/gtest.h>

#include <cstdlib>

#include "oauth/credential_secret_store.hpp"
#include "sign_in_rig.hpp"

namespace corlith::oauth {
namespace {

using ports::AccountSignedIn;
using ports::CloudProvider;
using testing::redirect_request;
using testing::Reply;
using testing::SignInRig;

bool required() {
    const char* flag = std::getenv("VELQUIN_REQUIRE_SECRET_SERVICE");
    const char* ci = std::getenv("CI");
    return (flag && std::string(flag) == "1") || (ci && std::string(ci) == "true");
}

#define REQUIRE_SECRET_SERVICE()                                                                   \
    do {                                                                                           \
        if (auto up = CredentialSecretStore::available(); !up) {                                   \
            if (required()) FAIL() << "no Secret Service could be started: " << up.error();       \
            GTEST_SKIP() << "no Secret Service could be started: " << up.error();                  \
        }                                                                                          \
    } while (0)

TEST(CredentialSecretStore, StoresReplacesAndDeletesEntriesByServiceAndKey) {
    REQUIRE_SECRET_SERVICE();
    CredentialSecretStore store("corlith-test");
    const std::string key = "oauth.photos.someone@example.com.access";
    ASSERT_TRUE(store.delete_secret(key));  // missing: no error
    EXPECT_EQ(*store.get_secret(key), std::nullopt);
    ASSERT_TRUE(store.set_secret(key, "first"));
    ASSERT_TRUE(store.set_secret(key, "s\xc3\xa9" "cond"));
    EXPECT_EQ(*CredentialSecretStore("corlith-test").get_secret(key), "s\xc3\xa9" "cond");
    EXPECT_EQ(*CredentialSecretStore("other-service").get_secret(key), std::nullopt);
    EXPECT_EQ(store.set_secret(key, "\xff").error().display(), "secure storage error: secret is not UTF-8");
    ASSERT_TRUE(store.delete_secret(key));
    EXPECT_EQ(*store.get_secret(key), std::nullopt);
}

// Signs in through the fake browser, refreshes from concurrent callers, fails twice and signs out;
// `fresh` is a second view of the same store. No secret may show in any output or error text.
void sign_in_flow(const std::shared_ptr<SecretStore>& store, SecretStore& fresh) {
    SignInRig rig({redirect_request("/favicon.ico"), redirect_request("/?state={state}&code=4%2F0Aab+x")});
    rig.identity.refresh_delay = std::chrono::milliseconds(300);
    std::atomic<std::int64_t> now{system_unix_seconds()};
    auto accounts = std::make_shared<OAuthAccountAdapter>(rig.config, store, rig.transport, [&] { return now.load(); });
    std::vector<std::string> texts;  // every error text the flow produced

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto st = rig.handshake(accounts).sign_in_with_browser(CloudProvider::GooglePhotos);
    rig.browser->finish();
    ASSERT_TRUE(st) << st.error().display();
    EXPECT_EQ(std::get<AccountSignedIn>(*st).account_id, "user@example.com");
    EXPECT_EQ(rig.identity.last_code, "4/0Aab+x");

    EXPECT_EQ(*fresh.get_secret("oauth.photos.user@example.com.access"), "at-1");
    EXPECT_EQ(*fresh.get_secret("oauth.photos.user@example.com.refresh"), "rt-1");
    EXPECT_EQ(*fresh.get_secret("oauth.photos.current"), "user@example.com");

    // An hour later the token has expired; concurrent callers cause one refresh.
    now += 3600;
    std::vector<std::thread> callers;
    std::vector<std::string> tokens(6);
    for (int i = 0; i < 6; ++i)
        callers.emplace_back([&, i] {
            auto t = accounts->access_token();
            tokens[i] = t ? *t : t.error().display();
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(rig.identity.refreshes, 1);
    for (const auto& t : tokens) EXPECT_EQ(t, "at-2");
    EXPECT_EQ(*fresh.get_secret("oauth.photos.user@example.com.refresh"), "rt-1");

    // Failures on the way name no secret.
    rig.identity.refresh_reply = [] { return Reply::json(400, R"({"error":"invalid_grant"})"); };
    now += 7200;
    texts.push_back(accounts->access_token().error().display());
    SignInRig failing({redirect_request("/?state={state}&code=4%2F0Aab+x")});
    failing.identity.token_reply = [] { return Reply::json(400, R"({"error":"invalid_request"})"); };
    texts.push_back(failing.handshake(accounts).sign_in_with_browser(CloudProvider::GoogleDrive).error().display());
    failing.browser->finish();

    ASSERT_TRUE(accounts->sign_out());
    std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    for (const char* key : {"access", "refresh", "meta"})
        EXPECT_EQ(*fresh.get_secret(std::string("oauth.photos.user@example.com.") + key), std::nullopt) << key;
    EXPECT_EQ(*fresh.get_secret("oauth.photos.current"), std::nullopt);
    EXPECT_EQ(*accounts->state(), ports::AccountState(ports::AccountSignedOut{}));

    for (const std::string& t : texts) out += "\n" + t;
    for (const std::string& secret : {std::string("at-1"), std::string("rt-1"), std::string("at-2"), std::string("0Aab"),
                                      rig.identity.last_verifier, failing.identity.last_verifier}) {
        ASSERT_FALSE(secret.empty());
        EXPECT_EQ(out.find(secret), std::string::npos) << "secret " << secret << " in: " << out;
    }
}

TEST(SignIn, AsAUserDoesItFromBrowserToSecretServiceAndOut) {
    REQUIRE_SECRET_SERVICE();
    // A second store object finds the tokens by service name and key.
    CredentialSecretStore fresh("corlith");
    sign_in_flow(std::make_shared<CredentialSecretStore>("corlith"), fresh);
}

TEST(SignIn, AsAUserDoesItWithTheStoreInMemory) {
    auto store = std::make_shared<MemorySecretStore>();
    sign_in_flow(store, *store);
}

}  // namespace
}  // namespace corlith::oauth
