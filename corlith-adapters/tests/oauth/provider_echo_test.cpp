// A provider that echoes every request back (its target, headers and body, and the form values
// decoded) in error answers, malformed answers and answers with new tokens: no token, code, client
// secret or verifier may reach an error text, an account id or the standard error stream.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>

#include <unistd.h>

#include "domain/json/text_writer.hpp"
#include "google_drive/google_drive_publisher.hpp"
#include "google_photos/google_photos_publisher.hpp"
#include "http/redaction.hpp"
#include "sign_in_rig.hpp"

namespace corlith::oauth {
namespace {

using ports::CloudProvider;
using testing::FakeBrowser;
using testing::FakeHttpServer;
using testing::Reply;
using testing::Request;

// Secrets with the characters that make their echoed forms differ from the value.
const std::string kClientSecret = "GOCSPX-client\"Secret/+=";
// Percent-encoding turns "/" into %2F, "+" into %2B and "=" into %3D, so a search for this value
// as written would miss it in an echoed form body.
const std::string kRefreshToken = "1//0refresh-Token+with/odd=chars";
const std::string kStoredAccess = "ya29.stored-Access/token+";
// The two new tokens first enter the flow through a provider answer, so they test the quoting of
// what the provider sent, where the stored ones test the quoting of what the request carried.
const std::string kNewAccess = "ya29.NEW-access/token";
const std::string kNewRefresh = "1//NEW-refresh+token";
const std::string kCode = "4/0code-Secret+value";  // sent by the browser percent-encoded, "+" kept

// The result keeps its surrounding quotes: the answers below paste it in as a complete JSON value,
// while forms_of cuts the quotes off to get the bare escaped text.
std::string json_string(std::string_view s) {
    std::string out;
    json::write_string(out, s);
    return out;
}

// Everything the request carried, as an echoing server shows it.
std::string echo_of(const Request& r) {
    std::string out = r.method + " " + r.target + "\n";
    for (const auto& [name, value] : r.headers) out += name + ": " + value + "\n";
    out += "\n" + r.body + "\n";
    // The raw body above shows the values form-encoded; this pass adds them decoded, so one echo
    // holds a secret in both shapes.
    for (const auto& [name, value] : testing::form_of(r.body)) out += name + " = " + value + "\n";
    for (const auto& [name, value] : testing::query_of(r.target)) out += name + " = " + value + "\n";
    return out;
}

// The forms a secret can take in an echo: as it is, percent- and form-encoded, escaped in JSON.
std::vector<std::string> forms_of(const std::string& secret) {
    // A pair with an empty name encodes as "=" and the value; substr(1) below drops that "=" and
    // leaves the value as it stands in a form body.
    const http::NameValue pair{"", secret};
    std::string escaped = json_string(secret);
    std::string slashed;
    // JSON allows "/" to be written as "\/", and some servers do so: "1//NEW" becomes "1\/\/NEW",
    // which neither the raw nor the plainly escaped form would match.
    for (char c : escaped) slashed += c == '/' ? std::string("\\/") : std::string(1, c);
    return {secret, http::percent_encode(secret), http::form_encode(std::span<const http::NameValue>(&pair, 1)).substr(1),
            escaped.substr(1, escaped.size() - 2), slashed.substr(1, slashed.size() - 2)};
}

// The secrets found in a text, in any of their forms.
std::vector<std::string> leaked(const std::string& text, const std::vector<std::string>& secrets) {
    // An empty secret would count as found in any text, because find("") succeeds at position 0;
    // callers must leave empty values out.
    std::vector<std::string> found;
    for (const std::string& s : secrets) {
        for (const std::string& f : forms_of(s)) {
            if (text.find(f) != std::string::npos) {
                // The value itself is reported, not the form that matched, and the break keeps it
                // to one entry when several forms of the secret occur.
                found.push_back(s);
                break;
            }
        }
    }
    return found;
}

// The echoing identity provider and cloud APIs on one loopback server. Each path answers with its
// handler; unset paths answer like a well-behaved provider.
struct EchoRig {
    using Handler = std::function<Reply(const Request&)>;

    // Guards handlers and verifier, which both the test and the server's handler touch.
    std::mutex mutex;
    // The key is compared with the request's path and the method is not looked at, so
    // "/drive/v3/files" serves the folder listing case as well as the folder creation case.
    std::map<std::string, Handler> handlers;
    std::string verifier;  // as the token endpoint received it
    // Declared after the mutex, the handlers and the verifier on purpose: members are destroyed in
    // reverse order, so the server goes before the state its handler uses.
    FakeHttpServer server{[this](const Request& r) { return handle(r); }};
    std::shared_ptr<http::HttpTransport> transport = std::make_shared<http::HttpTransport>(std::chrono::seconds(10));
    // Needs the server's address, so it must stay below server; members are initialized in the
    // order of their declaration.
    OAuthProviderConfig config{server.url() + "/auth", server.url() + "/token", server.url() + "/revoke",
                               server.url() + "/userinfo", "client-123", kClientSecret};
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    std::shared_ptr<OAuthAccountAdapter> accounts = std::make_shared<OAuthAccountAdapter>(config, store, transport);
    // The process id keeps test processes that run side by side apart, and the object's address
    // does the same for rigs alive at once in one process.
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("velquin-echo-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::string photo;

    EchoRig() {
        std::filesystem::create_directories(dir);
        photo = (dir / "a.jpg").string();
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before a publisher opens it.
        std::ofstream(photo, std::ios::binary) << "jpeg bytes";
    }
    ~EchoRig() { std::filesystem::remove_all(dir); }

    // A second call for the same path replaces the first handler.
    void on(const std::string& path, Handler h) {
        std::lock_guard lock(mutex);
        handlers[path] = std::move(h);
    }

    // Both providers signed in with the stored tokens; an expiry of 0 makes the next use refresh.
    void sign_in(std::optional<std::uint64_t> expires_in = std::nullopt) {
        // The tokens go straight to the adapter, without a browser or a code exchange, so a
        // handler set on "/token" meets the refresh under test.
        for (CloudProvider p : {CloudProvider::GooglePhotos, CloudProvider::GoogleDrive}) {
            auto st = accounts->sign_in_for_provider(p, {kStoredAccess, kRefreshToken, "me@example.com", expires_in, "Bearer"});
            // A failed ASSERT returns from this function alone, which therefore has to be void;
            // the calling act still goes on.
            ASSERT_TRUE(st) << st.error().display();
        }
    }

    std::string sign_in_with_browser() {
        // The "%2F" decodes to "/" and the "+" stays, which gives exactly kCode; change the two
        // together, or the leak search looks for a code that was never sent.
        auto browser = std::make_shared<FakeBrowser>(
            std::vector<std::string>{testing::redirect_request("/?state={state}&code=4%2F0code-Secret+value")});
        HandshakeTiming timing;
        timing.read_deadline = std::chrono::milliseconds(300);
        OAuthHandshake h(config, transport, browser, accounts, timing);
        auto r = h.sign_in_with_browser(CloudProvider::GooglePhotos);
        // The browser is finished before the result is looked at, so the error return below does
        // not skip it.
        browser->finish();
        if (!r) return r.error().display();
        const auto* in = std::get_if<ports::AccountSignedIn>(&*r);
        // The account id comes from the user information answer, so it is part of the text to
        // search: a provider can put a token there too.
        return in ? "signed in as " + in->account_id : "signed out";
    }

    std::string publish_to_photos() {
        auto client = std::make_shared<google_photos::GooglePhotosClient>(accounts, transport, server.url());
        // The callback takes a duration and does nothing, so a wait the publisher asks for through
        // it costs the test no time.
        google_photos::GooglePhotosPublisher publisher(accounts, client, [](std::chrono::milliseconds) {});
        // Asking for a new album makes the publisher call "/v1/albums", which the malformed album
        // case depends on.
        auto r = publisher.publish({{{1, ports::PublishOriginal{photo, {}, {"original"}}, "k1"}}, ports::AlbumCreateNew{"Trip"}});
        return r ? "published" : r.error().text;
    }

    // Builds a new client and publisher for each call; what carries over between calls is the
    // shared accounts object and its tokens.
    std::shared_ptr<google_drive::GoogleDrivePublisher> drive() {
        auto client = std::make_shared<google_drive::GoogleDriveClient>(accounts, transport, server.url());
        return std::make_shared<google_drive::GoogleDrivePublisher>(accounts, client, [](std::chrono::milliseconds) {});
    }
    std::string publish_to_drive() {
        // AlbumNone asks for no folder, so the upload endpoint is the one these cases override.
        auto r = drive()->publish({{{1, ports::PublishOriginal{photo, {}, {"original"}}, "k1"}}, ports::AlbumNone{}});
        return r ? "published" : r.error().text;
    }

    // Call this after the act: the verifier is made during the sign-in and is known here only once
    // the token endpoint has received it.
    std::vector<std::string> secrets() {
        std::lock_guard lock(mutex);
        std::vector<std::string> all{kClientSecret, kRefreshToken, kStoredAccess, kNewAccess, kNewRefresh, kCode};
        // Flows without a code exchange leave the verifier empty, and an empty entry would make
        // leaked() report every text.
        if (!verifier.empty()) all.push_back(verifier);
        return all;
    }

private:
    Reply handle(const Request& r) {
        Handler h;
        {
            std::lock_guard lock(mutex);
            // The verifier is noted before a handler is chosen, so it is also known in the cases
            // that override "/token" with a refusal.
            if (r.path() == "/token") {
                auto form = testing::form_of(r.body);
                // A refresh carries no verifier; the check keeps such a request from adding an
                // empty form entry and wiping the recorded value.
                if (form.contains("code_verifier")) verifier = form["code_verifier"];
            }
            // The handler is copied out under the lock and called after its release, so a slow
            // answer does not block other requests, and on() may replace the entry meanwhile.
            if (auto it = handlers.find(r.path()); it != handlers.end()) h = it->second;
        }
        if (h) return h(r);
        const std::string path = r.path();
        // Gives the same new tokens to a code exchange and a refresh. The user information case
        // relies on it: the sign-in then sends kNewAccess as its bearer token, which that case's
        // handler returns as the e-mail.
        if (path == "/token")
            return Reply::json(200, R"({"access_token":")" + kNewAccess + R"(","refresh_token":")" + kNewRefresh +
                                        R"(","expires_in":3600})");
        if (path == "/userinfo") return Reply::json(200, R"({"email":"me@example.com"})");
        if (path == "/v1/albums") return Reply::json(200, R"({"id":"album-1","title":"Trip"})");
        if (path == "/v1/uploads") return Reply::text(200, "upload-token-1");
        if (path == "/v1/mediaItems:batchCreate") return Reply::json(200, R"({"newMediaItemResults":[{"mediaItem":{"id":"m1"}}]})");
        if (path == "/upload/drive/v3/files") return Reply::json(200, R"({"id":"file-1","name":"a.jpg"})");
        // "/revoke" and "/drive/v3/files" have no default answer and end here unless a case sets a
        // handler for them.
        return Reply::text(404, "not found");
    }
};

// Answers that quote the request back.
EchoRig::Handler echo_text(int status) {
    return [status](const Request& r) { return Reply::text(status, echo_of(r)); };
}
// The error code can steer the adapter: on a refresh, 400 with "invalid_grant" is reported as a
// revoked account, while the plain text 400 is reported as a failed refresh. Here the secrets also
// arrive JSON-escaped.
EchoRig::Handler echo_json(int status, const std::string& error) {
    return [status, error](const Request& r) {
        return Reply::json(status, R"({"error":")" + error + R"(","echo":)" + json_string(echo_of(r)) + "}");
    };
}
// A token answer with the new tokens whose expiry is the echo: the reader quotes the echo.
EchoRig::Handler malformed_tokens(int status) {
    // With status 200 the text in place of a number fails the parse, and the message quotes the
    // echo. With 500 or 201 the answer is turned down for its status, so the new tokens stand in
    // the quoted body itself.
    return [status](const Request& r) {
        return Reply::json(status, R"({"access_token":")" + kNewAccess + R"(","refresh_token":")" + kNewRefresh +
                                       R"(","expires_in":)" + json_string(echo_of(r)) + "}");
    };
}
// The new access token where an object belongs, and as the expiry.
EchoRig::Handler bare_token(int status) {
    // No field name such as "access_token" stands beside the token here, so nothing around it
    // marks it as a secret.
    return [status](const Request&) { return Reply::json(status, json_string(kNewAccess)); };
}
// The token sits under a field that normally holds no secret, while "access_token" has a harmless
// value; hiding by field name alone would let it through.
EchoRig::Handler token_as_expiry() {
    return [](const Request&) {
        return Reply::json(200, R"({"access_token":"x","expires_in":)" + json_string(kNewAccess) + "}");
    };
}
// A cloud answer that is a JSON text holding the echo: the record reader quotes it.
EchoRig::Handler echo_as_json_text(int status) {
    // The whole answer is one JSON string, valid JSON of the wrong type, so it passes the JSON
    // syntax and fails where a record is expected.
    return [status](const Request& r) { return Reply::json(status, json_string(echo_of(r))); };
}

TEST(ProviderEcho, NoSecretReachesAnErrorTextAccountIdOrLog) {
    struct Case {
        const char* name;
        std::string path;
        EchoRig::Handler reply;
        // Runs one flow and returns the text it ends with: the error's, or a short word on
        // success, which then fails the check on start.
        std::function<std::string(EchoRig&)> act;
        std::string start;  // the text up to the quoted answer, kept as it is
    };
    // No expiry is given, so the refresh comes from the explicit call and not from an expired
    // token.
    auto refresh = [](EchoRig& rig) {
        rig.sign_in();
        auto r = rig.accounts->refresh();
        return r ? std::string("refreshed") : r.error().display();
    };
    auto revoke = [](EchoRig& rig) {
        rig.sign_in();
        auto r = rig.accounts->revoke();
        return r ? std::string("revoked") : r.error().display();
    };
    // Does not call sign_in first, so the "/token" handler answers a code exchange, with the code,
    // verifier and client secret in play.
    auto browser = [](EchoRig& rig) { return rig.sign_in_with_browser(); };
    auto photos = [](EchoRig& rig) {
        rig.sign_in();
        return rig.publish_to_photos();
    };
    // The token counts as expired at once, so publishing has to refresh first; the refused refresh
    // is then wrapped in the publisher's own message, and the quoted answer passes through two
    // layers of text.
    auto photos_expired = [](EchoRig& rig) {
        rig.sign_in(0);
        return rig.publish_to_photos();
    };
    auto drive = [](EchoRig& rig) {
        rig.sign_in();
        return rig.publish_to_drive();
    };
    auto drive_expired = [](EchoRig& rig) {
        rig.sign_in(0);
        return rig.publish_to_drive();
    };
    auto list_folders = [](EchoRig& rig) {
        rig.sign_in();
        auto r = rig.drive()->list_folders(std::nullopt);
        return r ? std::string("listed") : r.error().display();
    };
    auto create_folder = [](EchoRig& rig) {
        rig.sign_in();
        auto r = rig.drive()->create_folder("New", std::nullopt);
        return r ? std::string("created") : r.error().display();
    };
    // Each start ends exactly where the provider's words begin, as in "provider returned 400: ",
    // so it pins down the layer that failed and leaves the quoted part to the redaction checks.
    const Case cases[] = {
        {"refresh refused", "/token", echo_text(400), refresh, "access token refresh failed: provider returned 400: "},
        {"refresh revoked", "/token", echo_json(400, "invalid_grant"), refresh,
         "account was revoked at the provider: provider returned 400: "},
        {"refresh answered with tokens and an error status", "/token", malformed_tokens(500), refresh,
         "access token refresh failed: provider returned 500: "},
        {"refresh answer malformed", "/token", malformed_tokens(200), refresh,
         "access token refresh failed: invalid token response: invalid type: string "},
        {"refresh answer a bare token", "/token", bare_token(200), refresh,
         "access token refresh failed: invalid token response: invalid type: string "},
        {"refresh answer with the token as expiry", "/token", token_as_expiry(), refresh,
         "access token refresh failed: invalid token response: invalid type: string "},
        {"revoke refused", "/revoke", echo_text(400), revoke,
         "account was revoked at the provider: revoke rejected by provider (400): "},
        {"revoke refused in JSON", "/revoke", echo_json(503, "unavailable"), revoke,
         "account was revoked at the provider: revoke rejected by provider (503): "},
        {"code exchange refused", "/token", echo_text(400), browser, "OAuth token exchange failed: HTTP 400: "},
        {"code exchange answered 201 with tokens", "/token", malformed_tokens(201), browser,
         "OAuth token exchange failed: HTTP 201: "},
        {"code exchange answer malformed", "/token", malformed_tokens(200), browser,
         "OAuth token exchange failed: Invalid token JSON: invalid type: string "},
        {"code exchange answer a bare token", "/token", bare_token(200), browser,
         "OAuth token exchange failed: Invalid token JSON: invalid type: string "},
        {"user info echoes the bearer token as the e-mail", "/userinfo",
         [](const Request& r) { return Reply::json(200, R"({"email":)" + json_string(r.header("Authorization")) + "}"); },
         browser, "signed in as Bearer "},
        {"photos upload forbidden", "/v1/uploads", echo_text(403), photos,
         "Google Photos denied access (HTTP 403); re-authorize the account (me@example.com) to continue: "},
        {"photos upload failed", "/v1/uploads", echo_text(500), photos, "Google Photos request failed (HTTP 500): "},
        {"photos album answer malformed", "/v1/albums", echo_as_json_text(200), photos,
         "invalid album response: invalid type: string "},
        {"photos creation answer malformed", "/v1/mediaItems:batchCreate", echo_as_json_text(200), photos,
         "invalid batchCreate response: invalid type: string "},
        {"photos token refresh refused", "/token", echo_text(400), photos_expired,
         "Google Photos authorization failed; re-authorize your account (me@example.com): access token refresh failed: "
         "provider returned 400: "},
        {"drive upload failed", "/upload/drive/v3/files", echo_text(500), drive,
         "Google Drive request failed: drive provider error: drive api returned HTTP 500: "},
        {"drive upload forbidden", "/upload/drive/v3/files", echo_text(403), drive,
         "Google Drive denied access (me@example.com); re-authorize the account to continue: drive api returned HTTP 403: "},
        {"drive upload answer malformed", "/upload/drive/v3/files", echo_as_json_text(200), drive,
         "Google Drive request failed: drive provider error: upload response parse: invalid type: string "},
        {"drive token refresh refused", "/token", echo_json(400, "invalid_grant"), drive_expired,
         "Google Drive authorization failed; re-authorize your account (me@example.com): account was revoked at the "
         "provider: provider returned 400: "},
        {"drive folder list answer malformed", "/drive/v3/files", echo_as_json_text(200), list_folders,
         "provider error: list response parse: invalid type: string "},
        {"drive folder creation refused", "/drive/v3/files", echo_text(400), create_folder,
         "provider error: drive api returned HTTP 400: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, so no handler, stored token or verifier carries over from the
        // one before.
        EchoRig rig;
        rig.on(c.path, c.reply);
        ::testing::internal::CaptureStderr();
        const std::string text = c.act(rig);
        // The capture ends before the checks, so it holds only what the flow itself wrote.
        const std::string log = ::testing::internal::GetCapturedStderr();
        // Shows that the intended failure was reached; a flow that broke off earlier could hold no
        // secret and pass the leak checks without testing anything.
        EXPECT_TRUE(text.starts_with(c.start)) << text;
        // The answer was quoted, with the secrets it echoed held back.
        EXPECT_NE(text.find(http::kRedacted), std::string::npos) << text;
        // Comparing with an empty list, instead of asking whether it is empty, makes a failure
        // print the secrets that were found.
        EXPECT_EQ(leaked(text, rig.secrets()), std::vector<std::string>{}) << text;
        // No redaction mark is demanded of the log, since a flow may write nothing there.
        EXPECT_EQ(leaked(log, rig.secrets()), std::vector<std::string>{}) << log;
    }
}

}  // namespace
}  // namespace corlith::oauth
