// The narrow views of the one HTTP transport: each user of the network sees only the operations it
// needs, so each can be given another implementation in tests.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace corlith::http {

// The answer to a request that reached the server: the final status exactly as received and the
// body decoded as UTF-8 (ill-formed bytes become U+FFFD).
struct HttpResponse {
    std::uint16_t status = 0;
    std::string body;
    bool operator==(const HttpResponse&) const = default;
};

// A header line or a form pair, in the caller's order.
struct NameValue {
    std::string name;
    std::string value;
};

// A request body given as consecutive pieces and sent as their concatenation, so that a large
// upload framed by small parts is not copied into one buffer first.
using BodyPieces = std::span<const std::string_view>;

// A failure is one text: why no complete answer came. Callers wrap it into their own errors.
using HttpResult = std::expected<HttpResponse, std::string>;

// The browser sign-in: token exchange and user information.
class OAuthHttp {
public:
    virtual ~OAuthHttp() = default;
    [[nodiscard]] virtual HttpResult post_form(std::string_view url, std::span<const NameValue> form) const = 0;
    [[nodiscard]] virtual HttpResult get(std::string_view url, std::span<const NameValue> headers) const = 0;
};

// The account service: token refresh and revocation.
class TokenHttp {
public:
    virtual ~TokenHttp() = default;
    [[nodiscard]] virtual HttpResult post_form(std::string_view url, std::span<const NameValue> form) const = 0;
};

// The cloud clients. An empty body sends a GET, any other body a POST of exactly those bytes.
class PhotosHttp {
public:
    virtual ~PhotosHttp() = default;
    [[nodiscard]] virtual HttpResult send(std::string_view url, std::span<const NameValue> headers, std::string_view body) const = 0;
};

class DriveHttp {
public:
    virtual ~DriveHttp() = default;
    [[nodiscard]] virtual HttpResult send(std::string_view url, std::span<const NameValue> headers, BodyPieces body) const = 0;
};

}  // namespace corlith::http
