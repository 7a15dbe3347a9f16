// Publishes a batch as files in the user's Google Drive (optionally into a chosen or new folder)
// with retries and back-off, and browses and creates Drive folders for the publish dialog.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "application/ports/account_provider.hpp"
#include "application/ports/folder_browser_port.hpp"
#include "application/ports/publisher_port.hpp"
#include "google_drive/google_drive_client.hpp"
#include "http/backoff.hpp"
#include "http/upload_source.hpp"

namespace corlith::google_drive {

// How the publisher treats a client failure.
enum class FailureClass : std::uint8_t { Network, Quota, Authorization, Other };
FailureClass classify(const DriveClientError& error);

class GoogleDrivePublisher final : public ports::PublisherPort, public ports::FolderBrowserPort {
public:
    // `account` is the account service itself; it only names the account in messages.
    GoogleDrivePublisher(std::shared_ptr<ports::AccountProvider> account, std::shared_ptr<const GoogleDriveClient> client,
                         http::Sleeper sleep = http::sleep_for);

    [[nodiscard]] std::expected<ports::PublishOutcome, ports::PublishBatchError> publish(const ports::PublishRequest& request) override;

    // Once each, without retries.
    [[nodiscard]] std::expected<std::vector<ports::DriveFolder>, ports::FolderBrowserError> list_folders(
        const std::optional<std::string>& parent_id) override;
    [[nodiscard]] std::expected<ports::DriveFolder, ports::FolderBrowserError> create_folder(
        const std::string& name, const std::optional<std::string>& parent_id) override;

    const http::BackoffPolicy& backoff() const { return backoff_; }

private:
    template <class T, class Call>
    [[nodiscard]] std::expected<T, std::string> with_retries(Call&& call);
    std::string account_suffix();

    std::shared_ptr<ports::AccountProvider> account_;
    std::shared_ptr<const GoogleDriveClient> client_;
    http::BackoffPolicy backoff_;
    http::Sleeper sleep_;
    http::UploadCache uploads_;
    std::mutex folders_mutex_;
    std::unordered_map<std::string, ports::DriveFolder> folders_;
};

}  // namespace corlith::google_drive
