/*
 * Runs a small HTTP/1.1 server on a loopback port, in plain text or TLS, that answers from a
 * handler and keeps what it received. The constructor binds and starts one thread, which accepts
 * connections one after another; each carries a single request that is parsed, recorded, passed to
 * the handler and answered, cut short or left hanging. The recorded requests and the hanging
 * connections are shared with the test's thread under a mutex. The destructor stops and joins the
 * thread before it frees the sockets and the TLS context.
 */
#include "fake_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <stdexcept>

namespace corlith::testing {
namespace {

// Header names ignore case. Only A to Z are folded, by hand, so the result does not depend on the
// locale.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

long receive_plain(int fd, char* buf, std::size_t size) {
    for (;;) {
        ssize_t n = ::recv(fd, buf, size, 0);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

std::string reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 302: return "Found";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

}  // namespace

// Gives the first match. A missing header and one with an empty value both come back empty;
// has_header() tells them apart.
std::string Request::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) return v;
    return {};
}

bool Request::has_header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) return true;
    return false;
}

bool read_http_request(int fd, Request& out) {
    return read_http_request([fd](char* buf, std::size_t size) { return receive_plain(fd, buf, size); }, out);
}

// The source is a function so that plain sockets and TLS share this parser. It returns a byte
// count, and zero or less means the end or an error, which makes the whole read fail.
bool read_http_request(const std::function<long(char*, std::size_t)>& receive, Request& out) {
    std::string data;
    char buf[65536];
    std::size_t head_end = std::string::npos;
    // One receive may bring part of the head or the head and some body, so the search is repeated
    // over all bytes gathered so far.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        long n = receive(buf, sizeof buf);
        if (n <= 0) return false;
        data.append(buf, static_cast<std::size_t>(n));
        // Stops a peer that never sends the blank line from growing the buffer without end; the
        // limit is 1 MiB.
        if (data.size() > (1u << 20)) return false;
    }
    std::string_view head(data.data(), head_end);
    std::size_t line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    // The target lies between the first and the last space. In "GET /a?x=1 HTTP/1.1" these are at
    // 3 and 10, which gives the six characters "/a?x=1". With a single space both searches meet
    // and the line is refused.
    std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return false;
    out.method = std::string(line.substr(0, sp1));
    out.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    out.headers.clear();
    std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
        std::size_t e = head.find("\r\n", pos);
        std::string_view h = head.substr(pos, e == std::string_view::npos ? std::string_view::npos : e - pos);
        std::size_t colon = h.find(':');
        if (colon != std::string_view::npos) {
            std::string_view v = h.substr(colon + 1);
            while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
            out.headers.emplace_back(std::string(h.substr(0, colon)), std::string(v));
        }
        if (e == std::string_view::npos) break;
        pos = e + 2;
    }
    std::size_t length = 0;
    std::string cl = out.header("Content-Length");
    // Without the header, or with a value that is not a number, length stays 0 and the loop below
    // does not wait for a body.
    if (!cl.empty()) std::from_chars(cl.data(), cl.data() + cl.size(), length);
    // What arrived behind the blank line is already body. It is kept here, since the socket will
    // not deliver it again.
    out.body.assign(data, head_end + 4, std::string::npos);
    out.body.reserve(length);
    while (out.body.size() < length) {
        // Asks for no more than is still due, so the read does not block waiting for bytes the
        // client never announced.
        long n = receive(buf, std::min(sizeof buf, length - out.body.size()));
        if (n <= 0) return false;
        out.body.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// One accepted connection, in plain text or over TLS.
struct FakeHttpServer::Connection {
    int fd = -1;
    SSL* ssl = nullptr;

    // The TLS object goes first because it still refers to the descriptor.
    ~Connection() {
        if (ssl) SSL_free(ssl);
        if (fd >= 0) ::close(fd);
    }
    long receive(char* buf, std::size_t size) {
        if (!ssl) return receive_plain(fd, buf, size);
        std::size_t got = 0;
        // A proper TLS close also ends up as -1, which is enough because the parser treats every
        // result below 1 alike.
        return SSL_read_ex(ssl, buf, size, &got) == 1 ? static_cast<long>(got) : -1;
    }
    // Sends may be partial, so it loops until all is out. On an error it returns quietly, as a
    // client may well hang up early, for instance when a body passes its limit. MSG_NOSIGNAL turns
    // the SIGPIPE of such a plain send into an error code.
    void send_all(std::string_view data) {
        std::size_t sent = 0;
        while (sent < data.size()) {
            if (ssl) {
                std::size_t n = 0;
                if (SSL_write_ex(ssl, data.data() + sent, data.size() - sent, &n) != 1) return;
                sent += n;
                continue;
            }
            ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }
    // The answer is whole: TLS says so before the socket's end.
    void finish() {
        if (ssl) SSL_shutdown(ssl);
        ::shutdown(fd, SHUT_WR);
    }
};

FakeHttpServer::FakeHttpServer(Handler handler, std::size_t max_connections)
    : handler_(std::move(handler)), max_connections_(max_connections) {
    listen();
}

FakeHttpServer::FakeHttpServer(Handler handler, const TlsFiles& tls, std::size_t max_connections)
    : handler_(std::move(handler)), max_connections_(max_connections) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, tls.certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, tls.key.c_str(), SSL_FILETYPE_PEM) != 1) {
        // SSL_CTX_free accepts null, so this also covers a context that could not be created. The
        // destructor does not run when a constructor throws, hence the release here.
        SSL_CTX_free(ctx);
        throw std::runtime_error("fake server: cannot load the certificate " + tls.certificate);
    }
    tls_ = ctx;
    listen();
}

// The port in addr is left at 0, so the system chooses a free one and getsockname reads it back.
// The thread starts last, when the listener and port_ are set.
void FakeHttpServer::listen() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
        ::listen(listener_, 64) < 0)
        throw std::runtime_error("fake server: cannot listen on 127.0.0.1");
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
}

// The flag and the shutdown end the accept loop. Joining comes before the close so that the thread
// cannot poll a descriptor number that has been closed and given to something else.
FakeHttpServer::~FakeHttpServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    hanging_.clear();
    SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

std::string FakeHttpServer::url() const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

std::vector<Request> FakeHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t FakeHttpServer::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

// A connection counts once it is accepted, even if its handshake or request then fails. The 100 ms
// poll limit makes the loop look at stopping_ regularly even when nobody connects.
void FakeHttpServer::run() {
    for (std::size_t served = 0; served < max_connections_ && !stopping_;) {
        pollfd p{listener_, POLLIN, 0};
        int ready = ::poll(&p, 1, 100);
        if (stopping_) return;
        if (ready <= 0) continue;
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++served;
        serve(fd);
    }
}

void FakeHttpServer::serve(int fd) {
    auto conn = std::make_unique<Connection>();
    conn->fd = fd;
    // A client that stops half-way must not hold the server's one thread for good.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (tls_) {
        conn->ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
        if (!conn->ssl || SSL_set_fd(conn->ssl, fd) != 1 || SSL_accept(conn->ssl) != 1) {
            // OpenSSL keeps its error queue per thread, and this thread goes on to serve the next
            // connection, so leftovers are dropped on the way out.
            ERR_clear_error();
            return;
        }
    }
    Request req;
    if (!read_http_request([&conn](char* buf, std::size_t size) { return conn->receive(buf, size); }, req)) {
        ERR_clear_error();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(req);
    }
    // The lock is already released, so a slow handler does not block a test that reads requests(),
    // and the handler may call it too.
    Reply reply = handler_(req);
    if (reply.action == Reply::Action::Hang) {
        std::lock_guard lock(mutex_);
        hanging_.push_back(std::move(conn));  // closed when the server stops
        return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    for (const auto& [n, v] : reply.headers) out += n + ": " + v + "\r\n";
    // A truncated reply announces declared_length instead of its real size. With ten bytes sent
    // and 100 declared, the client is still waiting for 90 when the connection ends.
    std::size_t length = reply.action == Reply::Action::Truncate ? reply.declared_length : reply.body.size();
    out += "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
    conn->send_all(out);
    conn->send_all(reply.body);
    // A cut-off answer ends without TLS's closing word, as a dropped connection would.
    if (reply.action == Reply::Action::Truncate) ::shutdown(fd, SHUT_WR);
    else conn->finish();
    ERR_clear_error();
}

}  // namespace corlith::testing
