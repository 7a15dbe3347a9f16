// The one HTTPS client of the core: a fresh connection per call, the whole exchange bounded by the
// time-out, at most 5 redirects, answer bodies of at most 10 MiB, and server certificates checked
// against the root certificates built into the program (never the system's store).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "http/http_ports.hpp"

namespace corlith::http {

// The root certificates embedded at build time (PEM).
std::string_view built_in_roots();

class HttpTransport final : public OAuthHttp, public TokenHttp, public PhotosHttp, public DriveHttp {
public:
    static constexpr std::size_t kMaxBodyBytes = 10 * 1024 * 1024;
    static constexpr long kMaxRedirects = 5;
    static constexpr std::chrono::seconds kConnectTimeout{30};

    // `roots_pem` replaces the built-in roots; tests pass their own CA.
    explicit HttpTransport(std::chrono::nanoseconds timeout = std::chrono::seconds(30),
                           std::string roots_pem = std::string(built_in_roots()));

    [[nodiscard]] HttpResult get(std::string_view url, std::span<const NameValue> headers) const override;
    [[nodiscard]] HttpResult post_form(std::string_view url, std::span<const NameValue> form) const override;
    [[nodiscard]] HttpResult send(std::string_view url, std::span<const NameValue> headers, std::string_view body) const override;
    [[nodiscard]] HttpResult send(std::string_view url, std::span<const NameValue> headers, BodyPieces body) const override;

    std::chrono::nanoseconds timeout() const { return timeout_; }

private:
    [[nodiscard]] HttpResult perform(std::string_view url, std::span<const NameValue> headers, const std::string* content_type,
                       BodyPieces body, bool post) const;

    std::chrono::nanoseconds timeout_;
    std::string roots_pem_;
};

}  // namespace corlith::http
