// The Google Photos Library API requests: raw upload, media item creation, album creation and
// adding media items to an album. Attaches the bearer token; leaves the statuses to the caller.
// Answers come back with that token (and the upload tokens a creation sends) redacted, since
// callers quote them in error texts.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "application/ports/account_provider.hpp"
#include "http/http_ports.hpp"

namespace corlith::google_photos {

struct PhotosClientError {
    enum class Kind : std::uint8_t { Account, Transport };
    Kind kind = Kind::Transport;
    errors::AccountError account;  // Account: no token, nothing was sent
    std::string text;              // Transport: "http transport error: " and the transport's text

    bool operator==(const PhotosClientError&) const = default;
};

struct SimpleMediaItem {
    std::string upload_token;
    std::string file_name;
};
struct NewMediaItem {
    SimpleMediaItem simple_media_item;
    std::optional<std::string> description;
};

using PhotosResult = std::expected<http::HttpResponse, PhotosClientError>;

class GooglePhotosClient {
public:
    static constexpr std::string_view kBaseUrl = "https://photoslibrary.googleapis.com";

    GooglePhotosClient(std::shared_ptr<ports::AccountProvider> account, std::shared_ptr<const http::PhotosHttp> transport,
                       std::string base_url = std::string(kBaseUrl));

    // On a 2xx answer the body is the upload token.
    [[nodiscard]] PhotosResult upload_bytes(std::string_view bytes) const;
    [[nodiscard]] PhotosResult batch_create(const std::optional<std::string>& album_id, std::span<const NewMediaItem> items) const;
    [[nodiscard]] PhotosResult create_album(std::string_view title) const;
    [[nodiscard]] PhotosResult batch_add_to_album(std::string_view album_id, std::span<const std::string> media_item_ids) const;

    const std::string& base_url() const { return base_url_; }

    // The JSON bodies, compact, members in the API's order.
    static std::string batch_create_body(const std::optional<std::string>& album_id, std::span<const NewMediaItem> items);
    static std::string create_album_body(std::string_view title);
    static std::string batch_add_body(std::string_view album_id, std::span<const std::string> media_item_ids);

private:
    // The answer with the access token and `secrets` redacted.
    [[nodiscard]] PhotosResult post(std::string_view path, std::string_view content_type, std::string_view body,
                                    std::span<const std::string_view> secrets = {}) const;

    std::string base_url_;
    std::shared_ptr<ports::AccountProvider> account_;
    std::shared_ptr<const http::PhotosHttp> transport_;
};

}  // namespace corlith::google_photos
