/*
 * Sends Drive v3 requests and turns the JSON answers into file and folder records. The public
 * calls build a URL and body and hand them to send, which gets a token, attaches it, strips it
 * from the answer and turns a status outside 200 to 299 into an Api error. What comes back is then
 * parsed through the Record descriptions below. The client's own fields are set once in the
 * constructor; the state that changes between calls is the process-wide boundary counter, which is
 * atomic.
 */
#include "google_drive/google_drive_client.hpp"

#include <unistd.h>

#include "domain/json/record.hpp"
#include "domain/json/text_writer.hpp"
#include "http/redaction.hpp"
#include "http/url_encoding.hpp"

namespace corlith::json {
namespace gd = corlith::google_drive;
// list_folders asks Drive for id, name and parents only, so mimeType has to be optional for those
// answers to parse. A missing parents list is likewise accepted, and to_drive_folder copes with an
// empty one.
template <> struct Record<gd::DriveFile> {
    static constexpr std::string_view name = "DriveFile";
    static constexpr bool object_only = true;
    static constexpr auto fields = std::tuple{
        field<&gd::DriveFile::id>("id"),
        field<&gd::DriveFile::name>("name"),
        field<&gd::DriveFile::mime_type>("mimeType", Presence::Optional),
        field<&gd::DriveFile::parents>("parents", Presence::Defaulted),
    };
};
}  // namespace corlith::json

namespace corlith::google_drive {
namespace {

struct DriveFileListResponse {
    std::vector<DriveFile> files;
};

// Shared by all clients in the process, so that two uploads running at once draw different
// numbers.
std::atomic<std::uint64_t> boundary_counter{0};

}  // namespace
}  // namespace corlith::google_drive

namespace corlith::json {
// A specialization must stand in a namespace that encloses its template, which is why the
// google_drive namespace is closed before this and opened again after it.
template <> struct Record<google_drive::DriveFileListResponse> {
    static constexpr std::string_view name = "DriveFileListResponse";
    static constexpr bool object_only = true;
    static constexpr auto fields = std::tuple{field<&google_drive::DriveFileListResponse::files>("files")};
};
}  // namespace corlith::json

namespace corlith::google_drive {

std::string DriveClientError::display() const {
    switch (kind) {
        case Kind::Account: return "account error: " + account.display();
        case Kind::Transport: return text;
        case Kind::Api: return "drive provider error: " + text;
    }
    // Reached only if kind holds a value outside the enum, since each enumerator returns above.
    return {};
}

ports::DriveFolder to_drive_folder(const DriveFile& file) {
    ports::DriveFolder folder{file.id, file.name, std::nullopt};
    // Only the first parent counts: parents of "abc" and "def" give parent_id "abc", while a first
    // entry of "root" leaves it unset. The empty test must come first, because front() on an empty
    // vector is undefined.
    if (!file.parents.empty() && file.parents.front() != "root") folder.parent_id = file.parents.front();
    return folder;
}

// The returned views point at string literals, so they outlive the argument. For example ".JPG"
// loses its dot, is lowered to "jpg" and gives image/jpeg; an empty or unlisted extension gives
// application/octet-stream.
std::string_view mime_type_for_extension(std::string_view extension) {
    while (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
    std::string lower(extension);
    // Only ASCII letters are lowered, independent of the locale; other bytes pass through and then
    // match none of the names below.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "jpg" || lower == "jpeg") return "image/jpeg";
    if (lower == "png") return "image/png";
    if (lower == "tif" || lower == "tiff") return "image/tiff";
    if (lower == "webp") return "image/webp";
    return "application/octet-stream";
}

std::string query_literal(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        // The backslash itself must be escaped too, or one in the text would swallow the escape of
        // the character after it. O'Brien becomes O\'Brien here.
        if (c == '\\' || c == '\'') escaped.push_back('\\');
        escaped.push_back(c);
    }
    // Encoding comes last so that the added backslashes are encoded as well. The enclosing quotes
    // are not added here; list_folders puts them around the result.
    return http::percent_encode(escaped);
}

std::string drive_file_metadata(std::string_view name, std::string_view mime_type, const std::optional<std::string>& parent) {
    std::string out = "{\"name\":";
    json::write_string(out, name);
    out += ",\"mimeType\":";
    json::write_string(out, mime_type);
    // Without a parent the key is left out altogether, and Drive then places the file at the top
    // of the user's My Drive.
    if (parent) {
        out += ",\"parents\":[";
        json::write_string(out, *parent);
        out += ']';
    }
    out += '}';
    return out;
}

GoogleDriveClient::GoogleDriveClient(std::shared_ptr<ports::AccountProvider> account,
                                     std::shared_ptr<const http::DriveHttp> transport, std::string base_url)
    : base_url_(std::move(base_url)), account_(std::move(account)), transport_(std::move(transport)) {}

std::expected<http::HttpResponse, DriveClientError> GoogleDriveClient::send(const std::string& url,
                                                                           std::vector<http::NameValue> headers,
                                                                           http::BodyPieces body) const {
    // The token is asked for on every request and not kept, so a repeated call uses whatever the
    // provider hands out at that moment.
    auto token = account_->access_token_for_provider(ports::CloudProvider::GoogleDrive);
    if (!token) return std::unexpected(DriveClientError::account_error(token.error()));
    headers.insert(headers.begin(), http::NameValue{"Authorization", "Bearer " + *token});
    auto answer = transport_->send(url, headers, body);
    // Answers are quoted in error texts; one that echoes the request must not show its token.
    const http::Redaction redaction{*token};
    if (!answer) return std::unexpected(DriveClientError::transport("http transport error: " + redaction.apply(answer.error())));
    // Done for successful answers too, and before the status check, because both the error text
    // below and the callers' parse errors are built from this body.
    answer->body = redaction.apply(answer->body);
    // The wording "HTTP <status>:" is relied upon: status_in in the publisher reads the number
    // back out of this text to choose between retrying and giving up. Changing it changes how
    // failures are classified.
    if (answer->status < 200 || answer->status > 299)
        return std::unexpected(
            DriveClientError::api("drive api returned HTTP " + std::to_string(answer->status) + ": " + answer->body));
    return std::move(*answer);
}

std::expected<std::vector<ports::DriveFolder>, DriveClientError> GoogleDriveClient::list_folders(
    const std::optional<std::string>& parent_id) const {
    // The plus signs stand for spaces in the query. With no parent_id the condition becomes 'root'
    // in parents, which lists the folders at the top of the Drive.
    std::string url = base_url_ + "/drive/v3/files?q=mimeType='application/vnd.google-apps.folder'+and+'" +
                      query_literal(parent_id ? *parent_id : std::string("root")) +
                      "'+in+parents&fields=files(id,name,parents)";
    auto answer = send(url, {}, {});
    if (!answer) return std::unexpected(answer.error());
    auto list = json::read_text<DriveFileListResponse>(answer->body);
    // An unreadable answer is reported as an Api error although the request itself succeeded; the
    // same holds for create_folder and upload_multipart.
    if (!list) return std::unexpected(DriveClientError::api("list response parse: " + list.error()));
    std::vector<ports::DriveFolder> folders;
    folders.reserve(list->files.size());
    for (const DriveFile& f : list->files) folders.push_back(to_drive_folder(f));
    return folders;
}

std::expected<ports::DriveFolder, DriveClientError> GoogleDriveClient::create_folder(
    std::string_view name, const std::optional<std::string>& parent_id) const {
    std::string body = drive_file_metadata(name, "application/vnd.google-apps.folder", parent_id);
    // BodyPieces refers to this view, and the view to body, so both must stay alive until send
    // returns.
    std::string_view piece = body;
    auto answer = send(base_url_ + "/drive/v3/files", {{"Content-Type", "application/json"}}, http::BodyPieces(&piece, 1));
    if (!answer) return std::unexpected(answer.error());
    auto file = json::read_text<DriveFile>(answer->body);
    if (!file) return std::unexpected(DriveClientError::api("create response parse: " + file.error()));
    return to_drive_folder(*file);
}

std::string GoogleDriveClient::next_boundary() {
    // fetch_add gives the value before the increment, so the first boundary in process 4321 is
    // eph_drive_0_4321. Relaxed order is enough, as only the uniqueness of the number matters and
    // no other data is published with it.
    std::uint64_t n = boundary_counter.fetch_add(1, std::memory_order_relaxed);
    return "eph_drive_" + std::to_string(n) + "_" + std::to_string(::getpid());
}

std::pair<std::string, std::string> GoogleDriveClient::multipart_frame(std::string_view boundary, std::string_view metadata,
                                                                       std::string_view mime_type) {
    constexpr std::string_view crlf = "\r\n";
    std::string head, tail;
    head.append("--").append(boundary).append(crlf);
    // The double line break ends the part's headers; the metadata must follow it directly.
    head.append("Content-Type: application/json; charset=UTF-8").append(crlf).append(crlf);
    head.append(metadata).append(crlf);
    head.append("--").append(boundary).append(crlf);
    head.append("Content-Type: ").append(mime_type).append(crlf).append(crlf);
    // This line break belongs to the closing delimiter and not to the file, so the uploaded
    // content ends exactly with the caller's last byte. The closing delimiter differs from the
    // opening ones by its trailing two dashes.
    tail.append(crlf);
    tail.append("--").append(boundary).append("--").append(crlf);
    return {std::move(head), std::move(tail)};
}

std::expected<DriveFile, DriveClientError> GoogleDriveClient::upload_multipart(std::string_view file_name,
                                                                              std::string_view mime_type,
                                                                              const std::optional<std::string>& parent_id,
                                                                              std::string_view bytes) const {
    // One value serves both the frame and the Content-Type header below; the receiver splits the
    // body by the header's boundary, so the two must be equal.
    const std::string boundary = next_boundary();
    // The file's bytes are sent from where they are, between the two framing texts.
    auto [head, tail] = multipart_frame(boundary, drive_file_metadata(file_name, mime_type, parent_id), mime_type);
    // The order of the array is the order of the request body. The three views borrow from head,
    // the caller's bytes and tail, which must all last until send returns.
    const std::string_view body[] = {head, bytes, tail};
    auto answer = send(base_url_ + "/upload/drive/v3/files?uploadType=multipart",
                       {{"Content-Type", "multipart/related; boundary=" + boundary}}, body);
    if (!answer) return std::unexpected(answer.error());
    auto file = json::read_text<DriveFile>(answer->body);
    if (!file) return std::unexpected(DriveClientError::api("upload response parse: " + file.error()));
    return std::move(*file);
}

}  // namespace corlith::google_drive
