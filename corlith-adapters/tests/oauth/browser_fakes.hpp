// A fake browser for the sign-in tests: it reads the authorization URL it is asked to open and
// then plays scripted requests against the loopback redirect, like a user's browser would.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/url_encoding.hpp"
#include "oauth/browser_opener.hpp"

namespace corlith::testing {

// The query of a URL as name to decoded value.
inline std::map<std::string, std::string> query_of(const std::string& url) {
    std::map<std::string, std::string> out;
    std::size_t q = url.find('?');
    if (q == std::string::npos) return out;
    std::string rest = url.substr(q + 1);
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find('&', start);
        std::string piece = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::size_t eq = piece.find('=');
        out[piece.substr(0, eq)] = eq == std::string::npos ? "" : http::percent_decode(piece.substr(eq + 1));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

inline int connect_loopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Each step is a raw request; "{state}" becomes the state of the URL. The step "SILENT" opens a
// connection that never sends anything (a browser's pre-connect) and keeps it open.
class FakeBrowser final : public oauth::BrowserOpener {
public:
    explicit FakeBrowser(std::vector<std::string> steps) : steps_(std::move(steps)) {}
    ~FakeBrowser() override { finish(); }

    std::expected<void, std::string> open_url(const std::string& url) override {
        url_ = url;
        auto q = query_of(url);
        params_ = q;
        std::string redirect = q["redirect_uri"];
        int port = std::stoi(redirect.substr(redirect.rfind(':') + 1));
        thread_ = std::thread([this, port, state = q["state"]] { play(port, state); });
        return {};
    }

    void finish() {
        if (thread_.joinable()) thread_.join();
        for (int fd : silent_) ::close(fd);
        silent_.clear();
    }

    const std::string& url() const { return url_; }
    std::map<std::string, std::string> params() const { return params_; }
    // The raw answers, one per step ("" for a connection closed without one).
    std::vector<std::string> answers() {
        std::lock_guard lock(mutex_);
        return answers_;
    }

private:
    void play(int port, const std::string& state) {
        for (std::string step : steps_) {
            int fd = connect_loopback(port);
            if (fd < 0) return;
            if (step == "SILENT") {
                silent_.push_back(fd);
                continue;
            }
            for (std::size_t at; (at = step.find("{state}")) != std::string::npos;) step.replace(at, 7, state);
            ::send(fd, step.data(), step.size(), MSG_NOSIGNAL);
            std::string answer;
            char buf[4096];
            for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
            ::close(fd);
            std::lock_guard lock(mutex_);
            answers_.push_back(answer);
        }
    }

    std::vector<std::string> steps_;
    std::string url_;
    std::map<std::string, std::string> params_;
    std::thread thread_;
    std::vector<int> silent_;
    std::mutex mutex_;
    std::vector<std::string> answers_;
};

inline std::string redirect_request(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: fake-browser\r\n\r\n";
}

}  // namespace corlith::testing
