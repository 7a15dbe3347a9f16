// A scripted HTTP/1.1 server on 127.0.0.1 for the network tests: one request per connection,
// answered by a handler on the server's thread, in plain text or over TLS with a certificate of
// the test's own CA. It serves a bounded number of connections and stops when it goes out of scope.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace corlith::testing {

struct Request {
    std::string method;
    std::string target;  // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
    std::string body;

    // The first header of that name (ASCII case-insensitive), or "" when absent.
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
    std::string path() const { return target.substr(0, target.find('?')); }
};

struct Reply {
    enum class Action : std::uint8_t { Answer, Hang, Truncate };
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    Action action = Action::Answer;
    std::size_t declared_length = 0;  // Truncate: the Content-Length announced before the body stops

    static Reply text(int status, std::string body) { return {status, std::move(body), {}, Action::Answer, 0}; }
    static Reply json(int status, std::string body) {
        return {status, std::move(body), {{"Content-Type", "application/json"}}, Action::Answer, 0};
    }
    static Reply redirect(std::string location) { return {302, "", {{"Location", std::move(location)}}, Action::Answer, 0}; }
    static Reply hang() { return {0, "", {}, Action::Hang, 0}; }
    static Reply truncated(int status, std::string body, std::size_t declared) {
        return {status, std::move(body), {}, Action::Truncate, declared};
    }
};

// A server certificate and its key, PEM files.
struct TlsFiles {
    std::string certificate;
    std::string key;
};

class FakeHttpServer {
public:
    using Handler = std::function<Reply(const Request&)>;

    explicit FakeHttpServer(Handler handler, std::size_t max_connections = 256);
    // Speaks TLS with `tls`'s certificate; throws when OpenSSL cannot load it.
    FakeHttpServer(Handler handler, const TlsFiles& tls, std::size_t max_connections = 256);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT", or "https://…" over TLS.
    std::string url() const;
    // Every request served so far, in arrival order.
    std::vector<Request> requests() const;
    std::size_t request_count() const;

private:
    struct Connection;
    void listen();
    void run();
    void serve(int fd);

    Handler handler_;
    void* tls_ = nullptr;  // the SSL_CTX, when the server speaks TLS
    std::size_t max_connections_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::vector<std::unique_ptr<Connection>> hanging_;
    std::thread thread_;
};

// Reads one request (headers and a Content-Length body) through `receive`, which reads like
// recv(2); false on EOF or a failed read.
bool read_http_request(const std::function<long(char*, std::size_t)>& receive, Request& out);
// The same from a connected socket.
bool read_http_request(int fd, Request& out);

}  // namespace corlith::testing
