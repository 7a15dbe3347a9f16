#include "fake_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <stdexcept>

namespace corlith::testing {
namespace {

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

void send_all(int fd, std::string_view data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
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
    std::string data;
    char buf[65536];
    std::size_t head_end = std::string::npos;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.append(buf, static_cast<std::size_t>(n));
        if (data.size() > (1u << 20)) return false;
    }
    std::string_view head(data.data(), head_end);
    std::size_t line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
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
    if (!cl.empty()) std::from_chars(cl.data(), cl.data() + cl.size(), length);
    out.body.assign(data, head_end + 4, std::string::npos);
    out.body.reserve(length);
    while (out.body.size() < length) {
        ssize_t n = ::recv(fd, buf, std::min(sizeof buf, length - out.body.size()), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out.body.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

FakeHttpServer::FakeHttpServer(Handler handler, std::size_t max_connections)
    : handler_(std::move(handler)), max_connections_(max_connections) {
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

FakeHttpServer::~FakeHttpServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    for (int fd : hanging_) ::close(fd);
}

std::string FakeHttpServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<Request> FakeHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t FakeHttpServer::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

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
    Request req;
    if (!read_http_request(fd, req)) {
        ::close(fd);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(req);
    }
    Reply reply = handler_(req);
    if (reply.action == Reply::Action::Hang) {
        std::lock_guard lock(mutex_);
        hanging_.push_back(fd);  // closed when the server stops
        return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    for (const auto& [n, v] : reply.headers) out += n + ": " + v + "\r\n";
    std::size_t length = reply.action == Reply::Action::Truncate ? reply.declared_length : reply.body.size();
    out += "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
    send_all(fd, out);
    send_all(fd, reply.body);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

}  // namespace corlith::testing
