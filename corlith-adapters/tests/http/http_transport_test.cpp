// The transport against loopback servers: methods, headers and bodies as sent, statuses handed
// back, the body limit, cut-off answers, redirects, time-outs and certificate checks.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "fake_http_server.hpp"
#include "http/http_transport.hpp"
#include "test_ca.hpp"

namespace corlith::http {
namespace {

using testing::FakeHttpServer;
using testing::Reply;
using testing::Request;
using namespace std::chrono_literals;

// Returned as a prvalue, so the server is built in the caller's own object. That matters because
// its thread holds the this pointer from construction on.
FakeHttpServer echo_server() {
    return FakeHttpServer([](const Request&) { return Reply::text(200, "ok"); });
}

TEST(HttpTransport, SendsGetFormAndBodyRequestsAsGiven) {
    FakeHttpServer server([](const Request& r) { return Reply::text(201, "answer to " + r.method); });
    HttpTransport t(5s);
    std::vector<NameValue> headers{{"Authorization", "Bearer tok"}, {"X-Second", "2"}};

    auto got = t.get(server.url() + "/a?x=1", headers);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, (HttpResponse{201, "answer to GET"}));

    std::vector<NameValue> form{{"grant_type", "refresh_token"}, {"v", "a b&c"}};
    ASSERT_TRUE(t.post_form(server.url() + "/token", form));

    // The length is given because the literal starts with a NUL byte. Built from the bare pointer
    // the string would be empty, and the request would go out as a GET.
    ASSERT_TRUE(t.send(server.url() + "/upload", {{{"Content-Type", "application/octet-stream"}}}, std::string("\0\x01z", 3)));
    ASSERT_TRUE(t.send(server.url() + "/write-endpoint", {}, std::string_view()));
    ASSERT_TRUE(t.send(server.url() + "/raw", {}, std::string_view("bytes")));
    // Pieces are sent as one body; empty pieces only make a GET.
    const std::string_view pieces[] = {"ab", "", "c\r\n", "d"};
    ASSERT_TRUE(t.send(server.url() + "/pieces", {}, BodyPieces(pieces)));
    const std::string_view nothing[] = {"", ""};
    ASSERT_TRUE(t.send(server.url() + "/nothing", {}, BodyPieces(nothing)));

    // The server records a request before it answers, and each call above waits for its answer. So
    // the list is complete here, and its indexes follow the order of the calls.
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 7u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, "/a?x=1");
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(reqs[0].header("X-Second"), "2");
    EXPECT_TRUE(reqs[0].body.empty());

    EXPECT_EQ(reqs[1].method, "POST");
    EXPECT_EQ(reqs[1].header("Content-Type"), "application/x-www-form-urlencoded");
    // The space becomes + and the & inside the value becomes %26, so only the real separator
    // between the two pairs is left as a bare &.
    EXPECT_EQ(reqs[1].body, "grant_type=refresh_token&v=a+b%26c");

    EXPECT_EQ(reqs[2].method, "POST");
    EXPECT_EQ(reqs[2].header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(reqs[2].header("Content-Length"), "3");
    EXPECT_EQ(reqs[2].body, std::string("\0\x01z", 3));
    // libcurl can announce a larger body with Expect: 100-continue and wait for a go-ahead. The
    // fake server never sends one, so the header must be absent.
    EXPECT_FALSE(reqs[2].has_header("Expect"));

    EXPECT_EQ(reqs[3].method, "GET");  // an empty body is a GET whatever the URL
    // A body without a caller's type carries none, not libcurl's form type.
    EXPECT_EQ(reqs[4].method, "POST");
    EXPECT_FALSE(reqs[4].has_header("Content-Type"));
    EXPECT_EQ(reqs[5].method, "POST");
    // The four pieces hold 2, 0, 3 and 1 bytes. The length has to be their sum, and the empty
    // piece in the middle must not end the body early.
    EXPECT_EQ(reqs[5].header("Content-Length"), "6");
    EXPECT_EQ(reqs[5].body, "abc\r\nd");
    EXPECT_FALSE(reqs[5].has_header("Content-Type"));
    EXPECT_FALSE(reqs[5].has_header("Expect"));
    EXPECT_EQ(reqs[6].method, "GET");
}

TEST(HttpTransport, HandsBackErrorStatusesAndRepairsTheBodyText) {
    FakeHttpServer server([](const Request& r) {
        if (r.path() == "/401") return Reply::text(401, "no entry");
        if (r.path() == "/429") return Reply::text(429, "slow down");
        return Reply::text(200, "bad \xff\xfe bytes");
    });
    HttpTransport t(5s);
    EXPECT_EQ(*t.get(server.url() + "/401", {}), (HttpResponse{401, "no entry"}));
    EXPECT_EQ(*t.get(server.url() + "/429", {}), (HttpResponse{429, "slow down"}));
    // Each byte that is not valid UTF-8 gets its own U+FFFD, written EF BF BD, so the two bad
    // bytes come back as two marks.
    EXPECT_EQ(t.get(server.url() + "/utf8", {})->body, "bad \xef\xbf\xbd\xef\xbf\xbd bytes");
}

TEST(HttpTransport, AnIncompleteBodyIsAFailureWhateverTheStatus) {
    // These two bodies are captured by reference and used on the server's thread. They are
    // declared before the server so that they outlive it, as its destructor joins that thread
    // first.
    const std::string at_limit(HttpTransport::kMaxBodyBytes, 'a');
    const std::string over_limit(HttpTransport::kMaxBodyBytes + 1, 'b');
    FakeHttpServer server([&](const Request& r) {
        if (r.path() == "/limit") return Reply::text(200, at_limit);
        if (r.path() == "/big200") return Reply::text(200, over_limit);
        if (r.path() == "/big500") return Reply::text(500, over_limit);
        // The header promises 100 bytes, but the connection ends after ten.
        return Reply::truncated(200, "0123456789", 100);
    });
    HttpTransport t(5s);
    auto ok = t.get(server.url() + "/limit", {});
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->body.size(), HttpTransport::kMaxBodyBytes);
    // The limit is inclusive: kMaxBodyBytes passes and one byte more fails. The failure replaces
    // the status, so 200 and 500 give the same text, and unlike the cut-off answer below it
    // carries no URL.
    EXPECT_EQ(t.get(server.url() + "/big200", {}).error(), "response too big for into_string");
    EXPECT_EQ(t.get(server.url() + "/big500", {}).error(), "response too big for into_string");
    auto cut = t.get(server.url() + "/cut", {});
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().starts_with(server.url() + "/cut: ")) << cut.error();
}

TEST(HttpTransport, FollowsFiveRedirectsAndNoMore) {
    FakeHttpServer server([](const Request& r) {
        // /hop/N redirects to /hop/N-1; /hop/0 answers.
        int n = std::atoi(r.path().substr(5).c_str());
        // The number is what follows the five characters of "/hop/". Asking for /hop/5 therefore
        // takes five redirects, through /hop/4 and on down to /hop/0, and /hop/6 needs a sixth.
        if (n == 0) return Reply::text(200, "arrived");
        return Reply::redirect("/hop/" + std::to_string(n - 1));
    });
    HttpTransport t(5s);
    auto five = t.get(server.url() + "/hop/5", {});
    ASSERT_TRUE(five) << five.error();
    EXPECT_EQ(five->body, "arrived");
    auto six = t.get(server.url() + "/hop/6", {});
    ASSERT_FALSE(six);
    EXPECT_NE(six.error().find("redirect"), std::string::npos) << six.error();
}

TEST(HttpTransport, ARedirectThatKeepsTheMethodSendsTheWholeBodyAgain) {
    FakeHttpServer server([](const Request& r) {
        // 307 tells the client to repeat the same method and body at the new address. The body is
        // given in pieces, so the transport has to start again from the first piece for the second
        // request.
        if (r.path() == "/moved") return Reply{307, "", {{"Location", "/here"}}, Reply::Action::Answer, 0};
        return Reply::text(200, r.body);
    });
    const std::string_view pieces[] = {"--b\r\n", "file bytes", "\r\n--b--\r\n"};
    auto r = HttpTransport(5s).send(server.url() + "/moved", {{{"Content-Type", "multipart/related; boundary=b"}}},
                                    BodyPieces(pieces));
    ASSERT_TRUE(r) << r.error();
    // /here echoes what it received, so this compares the body of the second request, not the
    // first. A body that was not rewound would come back empty or short.
    EXPECT_EQ(r->body, "--b\r\nfile bytes\r\n--b--\r\n");
    EXPECT_EQ(server.requests().at(1).method, "POST");
}

TEST(HttpTransport, ARequestWithoutAnswerEndsAtTheTimeOut) {
    // A hanging reply keeps the connection open and silent until the server is destroyed. The
    // client sees neither data nor a close, so only its own time-out can end the call.
    FakeHttpServer server([](const Request&) { return Reply::hang(); });
    HttpTransport t(1s);
    auto start = std::chrono::steady_clock::now();
    auto r = t.get(server.url() + "/silent", {});
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    // Leaving out the first letter lets the check match both "Timeout" and "timeout".
    EXPECT_NE(r.error().find("imeout"), std::string::npos) << r.error();
    // The bound is far above the one-second limit to leave room for a slow machine, while still
    // failing if the limit given to the constructor were not applied.
    EXPECT_LT(took, 10s);
}

TEST(HttpTransport, NoServerGivesTheClientsDescriptionWithTheUrl) {
    std::string url;
    { url = echo_server().url() + "/gone"; }  // the port is closed again
    // The temporary server was destroyed at the end of the statement above, so this URL has a
    // well-formed address with nothing listening behind it.
    auto r = HttpTransport(2s).get(url, {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(url + ": ")) << r.error();
}

TEST(HttpTransport, RefusesHeadersThatWouldAddHeaderLinesWithoutShowingTheirValues) {
    FakeHttpServer server = echo_server();
    // Header values carry tokens: the refusal names the header, never what it held.
    const struct {
        const char* what;
        NameValue header;
        std::string text;
    } cases[] = {
        {"CR LF in the value", {"Authorization", "Bearer tok-secret\r\nX-Injected: 1"}, ": invalid header Authorization"},
        {"LF in the value", {"Authorization", "Bearer tok-secret\nX-Injected: 1"}, ": invalid header Authorization"},
        {"CR in the value", {"Authorization", "Bearer tok-secret\r"}, ": invalid header Authorization"},
        {"line break in the name", {"X-A\r\nX-B", "tok-secret"}, ": invalid header name"},
    };
    for (const auto& c : cases) {
        auto r = HttpTransport(2s).get(server.url(), {{c.header}});
        ASSERT_FALSE(r) << c.what;
        // The whole text is compared, so nothing else can slip into the message. When the name
        // itself is broken it is left out too, since printing it would put the line break into the
        // error.
        EXPECT_EQ(r.error(), server.url() + c.text) << c.what;
        EXPECT_EQ(r.error().find("tok-secret"), std::string::npos) << c.what;
    }
    // The refusal has to come before anything is sent: a request that reached the server would
    // have been counted.
    EXPECT_EQ(server.request_count(), 0u);
}

// A CA and two server certificates made with the openssl command for this run: one for 127.0.0.1,
// and one the same CA issued for another name.
class TlsFixture : public ::testing::Test {
protected:
    // The certificates must be issued before serve() runs, because it looks them up in certs_ by
    // name. A name missing from the map would give empty paths, and the is_valid() check in
    // serve() would fail.
    void SetUp() override {
        certs_["server"] = ca_.loopback();
        certs_["other"] = ca_.issue("other", "other.invalid", "DNS:other.invalid");
        ca_pem_ = ca_.pem();
        port_ = serve("server");
    }
    // All servers are stopped before any thread is joined, since each thread sits in
    // listen_after_bind() until its server stops. The servers themselves are destroyed later, with
    // the fixture, when no thread uses them any more.
    void TearDown() override {
        for (auto& s : servers_) s->stop();
        for (auto& t : threads_) t.join();
    }
    // Starts a server on 127.0.0.1 with the named certificate and gives its port.
    int serve(const std::string& cert) {
        auto server = std::make_unique<httplib::SSLServer>(certs_[cert].certificate.c_str(), certs_[cert].key.c_str());
        EXPECT_TRUE(server->is_valid());
        server->Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
        // The system picks a free port, so several servers and parallel test runs do not collide.
        // Binding here, before the thread starts, makes the number known at once.
        const int port = server->bind_to_any_port("127.0.0.1");
        EXPECT_GT(port, 0);
        // The thread gets a plain pointer because ownership moves into servers_. The pointer stays
        // good when the vector grows, as only the unique_ptr moves and not the server.
        httplib::SSLServer* s = server.get();
        servers_.push_back(std::move(server));
        // Listening blocks, so it needs its own thread. The wait that follows keeps a test from
        // connecting, or TearDown from calling stop(), before the server is running.
        threads_.emplace_back([s] { s->listen_after_bind(); });
        while (!s->is_running()) std::this_thread::sleep_for(5ms);
        return port;
    }
    static std::string url(int port) { return "https://127.0.0.1:" + std::to_string(port) + "/hello"; }
    std::string url() const { return url(port_); }

    testing::TestCa ca_;
    std::map<std::string, testing::TlsFiles> certs_;
    // The test CA's own certificate as PEM text, handed to a transport as its roots.
    std::string ca_pem_;
    std::vector<std::unique_ptr<httplib::SSLServer>> servers_;
    std::vector<std::thread> threads_;
    int port_ = 0;
};

TEST_F(TlsFixture, AcceptsACertificateFromTheGivenRootsAndRefusesAnUnknownCa) {
    auto trusted = HttpTransport(5s, ca_pem_).get(url(), {});
    ASSERT_TRUE(trusted) << trusted.error();
    EXPECT_EQ(*trusted, (HttpResponse{200, "secure"}));

    auto unknown = HttpTransport(5s).get(url(), {});  // the built-in roots do not know the test CA
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().starts_with(url() + ": ")) << unknown.error();
    // Checks the reason as well, since a refused connection would also start with the URL and
    // would prove nothing about the CA.
    EXPECT_NE(unknown.error().find("certificate"), std::string::npos) << unknown.error();
}

// The loopback fakes' own TLS: trusted through the CA's roots, refused by the built-in ones.
TEST_F(TlsFixture, TheScriptedServerSpeaksTlsUnderTheTestCa) {
    // Passing certificate files as the second argument picks the TLS constructor, and url() then
    // starts with https.
    FakeHttpServer server([](const Request& r) { return Reply::text(200, "secure " + r.target); }, certs_["server"]);
    ASSERT_TRUE(server.url().starts_with("https://127.0.0.1:")) << server.url();
    auto trusted = HttpTransport(5s, ca_pem_).get(server.url() + "/hello", {});
    ASSERT_TRUE(trusted) << trusted.error();
    EXPECT_EQ(*trusted, (HttpResponse{200, "secure /hello"}));
    // The roots are one PEM text that may hold many certificates. The line break keeps the last
    // END line of the bundle apart from the first BEGIN line of the test CA.
    auto posted = HttpTransport(5s, std::string(built_in_roots()) + "\n" + ca_pem_).send(server.url() + "/up", {}, "body");
    ASSERT_TRUE(posted) << posted.error();
    EXPECT_EQ(server.requests().back().body, "body");

    // The handshake fails on the client's side, so serve() returns before it reads or records a
    // request.
    auto unknown = HttpTransport(5s).get(server.url() + "/hello", {});
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().find("certificate"), std::string::npos) << unknown.error();
}

TEST_F(TlsFixture, RefusesATrustedCertificateIssuedForAnotherName) {
    // A second server beside the one from SetUp, so the same roots and the same address are used
    // and only the certificate differs.
    const int port = serve("other");
    auto r = HttpTransport(5s, ca_pem_).get(url(port), {});
    ASSERT_FALSE(r) << "a certificate for other.invalid was accepted for 127.0.0.1";
    EXPECT_TRUE(r.error().starts_with(url(port) + ": ")) << r.error();
    // The chain is good: it is the name that does not match.
    EXPECT_NE(r.error().find("name"), std::string::npos) << r.error();
}

TEST(HttpTransport, BuiltInRootsAreTheEmbeddedBundle) {
    std::string_view roots = built_in_roots();
    // A lower bound, not an exact size, so the bundle can be renewed without touching the test
    // while an empty or badly cut one still fails.
    EXPECT_GT(roots.size(), 50'000u);
    EXPECT_TRUE(roots.starts_with("-----BEGIN CERTIFICATE-----"));
}

}  // namespace
}  // namespace corlith::http
