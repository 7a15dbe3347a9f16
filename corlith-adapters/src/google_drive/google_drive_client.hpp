// The Google Drive API v3 requests: child folders of a folder, folder creation and one-request
// multipart upload. Attaches the bearer token, checks the status and parses the answers. The
// token is redacted from every answer, since error texts quote answers.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/ports/account_provider.hpp"
#include "http/http_ports.hpp"

namespace corlith::google_drive {

struct DriveClientError {
    enum class Kind : std::uint8_t { Account, Transport, Api };
    Kind kind = Kind::Transport;
    errors::AccountError account;  // Account: no token, nothing was sent
    std::string text;              // Transport and Api

    static DriveClientError account_error(errors::AccountError e) { return {Kind::Account, std::move(e), {}}; }
    static DriveClientError transport(std::string t) { return {Kind::Transport, {}, std::move(t)}; }
    static DriveClientError api(std::string t) { return {Kind::Api, {}, std::move(t)}; }

    // "account error: …", the transport text as it stands, or "drive provider error: …".
    std::string display() const;
    bool operator==(const DriveClientError&) const = default;
};

struct DriveFile {
    std::string id;
    std::string name;
    std::optional<std::string> mime_type;
    std::vector<std::string> parents;
};

// The folder entry of a file: no parent when it has none or sits at the top ("root").
ports::DriveFolder to_drive_folder(const DriveFile& file);

// By extension, leading dots skipped and letters compared without case.
std::string_view mime_type_for_extension(std::string_view extension);

// "'" and "\" escaped for the Drive query language, then percent-encoded for the URL.
std::string query_literal(std::string_view text);

// The metadata part: {"name":…,"mimeType":…[,"parents":[…]]}.
std::string drive_file_metadata(std::string_view name, std::string_view mime_type, const std::optional<std::string>& parent);

class GoogleDriveClient {
public:
    static constexpr std::string_view kBaseUrl = "https://www.googleapis.com";

    GoogleDriveClient(std::shared_ptr<ports::AccountProvider> account, std::shared_ptr<const http::DriveHttp> transport,
                      std::string base_url = std::string(kBaseUrl));

    [[nodiscard]] std::expected<std::vector<ports::DriveFolder>, DriveClientError> list_folders(const std::optional<std::string>& parent_id) const;
    [[nodiscard]] std::expected<ports::DriveFolder, DriveClientError> create_folder(std::string_view name,
                                                                      const std::optional<std::string>& parent_id) const;
    [[nodiscard]] std::expected<DriveFile, DriveClientError> upload_multipart(std::string_view file_name, std::string_view mime_type,
                                                                const std::optional<std::string>& parent_id,
                                                                std::string_view bytes) const;

    // The boundary of the next upload: "eph_drive_" + counter + "_" + pid; every call takes a new one.
    static std::string next_boundary();
    // The multipart framing around the file's bytes: what goes before them and what after.
    static std::pair<std::string, std::string> multipart_frame(std::string_view boundary, std::string_view metadata,
                                                               std::string_view mime_type);

private:
    [[nodiscard]] std::expected<http::HttpResponse, DriveClientError> send(const std::string& url, std::vector<http::NameValue> headers,
                                                             http::BodyPieces body) const;

    std::string base_url_;
    std::shared_ptr<ports::AccountProvider> account_;
    std::shared_ptr<const http::DriveHttp> transport_;
};

}  // namespace corlith::google_drive
