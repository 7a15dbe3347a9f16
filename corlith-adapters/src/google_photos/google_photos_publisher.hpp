// Publishes a batch to the user's Google Photos library: resolves the album, uploads each item's
// file and creates its media item with retries and back-off, then adds the items to the album.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "application/ports/account_provider.hpp"
#include "application/ports/publisher_port.hpp"
#include "google_photos/google_photos_client.hpp"
#include "http/backoff.hpp"
#include "http/upload_source.hpp"

namespace corlith::google_photos {

struct Album {
    std::string id;
    std::string title;
};

class GooglePhotosPublisher final : public ports::PublisherPort {
public:
    // `account` is the account service itself; it only names the account in messages.
    GooglePhotosPublisher(std::shared_ptr<ports::AccountProvider> account, std::shared_ptr<const GooglePhotosClient> client,
                          http::Sleeper sleep = http::sleep_for);

    [[nodiscard]] std::expected<ports::PublishOutcome, ports::PublishBatchError> publish(const ports::PublishRequest& request) override;

    const http::BackoffPolicy& backoff() const { return backoff_; }

private:
    template <class Call>
    [[nodiscard]] std::expected<http::HttpResponse, std::string> with_retries(Call&& call);
    std::string account_suffix();
    [[nodiscard]] std::expected<std::optional<Album>, std::string> resolve_album(const ports::AlbumIntent& intent);

    std::shared_ptr<ports::AccountProvider> account_;
    std::shared_ptr<const GooglePhotosClient> client_;
    http::BackoffPolicy backoff_;
    http::Sleeper sleep_;
    http::UploadCache uploads_;
    std::mutex albums_mutex_;
    std::unordered_map<std::string, Album> albums_;
};

}  // namespace corlith::google_photos
