/*
 * Publishes a batch to Drive one item after another and passes the folder dialog's calls on to the
 * client. publish first settles the target folder, then for each item consults the upload cache,
 * reads the file, uploads it and records the new id. Folder creation and uploads inside publish go
 * through with_retries, which uses classify to decide whether waiting can help and otherwise words
 * the message for the user. Folders created by title are remembered in folders_, guarded by its
 * mutex. An unreadable source file fails that item alone, whereas a failed upload ends the batch.
 */
#include "google_drive/google_drive_publisher.hpp"

#include <charconv>
#include <filesystem>

#include "domain/text/utf8.hpp"

namespace corlith::google_drive {
namespace {

using ports::FolderBrowserError;
using ports::PublishBatchError;
using ports::PublishItemResult;

// Compares against fixed characters, so it does not depend on the locale and, unlike std::isspace,
// is defined for negative char values.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The status after the first "HTTP " of an API text, up to its ":"; none unless it is a plain
// decimal number (an optional "+") that fits 16 bits.
std::optional<std::uint16_t> status_in(std::string_view text) {
    // For "drive api returned HTTP 429: {...}" the text after the mark is "429: {...}", the cut at
    // the colon leaves "429", and the result is 429. The client's own prefix precedes the quoted
    // answer, so a later "HTTP " inside that answer is not looked at.
    std::size_t at = text.find("HTTP ");
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(at + 5);
    // With no colon, find gives npos and substr keeps the whole rest.
    rest = rest.substr(0, rest.find(':'));
    while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && is_space(rest.back())) rest.remove_suffix(1);
    // std::from_chars does not accept a leading plus, so it is taken off first; a second sign then
    // fails the digit test.
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    for (char c : rest)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint16_t v = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
    // After the digit test this catches numbers too large for 16 bits: 70000 gives an out-of-range
    // error and therefore no status.
    if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
    return v;
}

std::string mime_of(const std::string& path) {
    std::filesystem::path p(path);
    std::string ext = p.extension().string();
    // An extension that is not valid UTF-8 cannot match a known one, so it gets the generic type
    // at once. Otherwise extension() keeps its dot, as in ".png", which mime_type_for_extension
    // skips.
    if (!text::is_valid_utf8(ext)) return "application/octet-stream";
    return std::string(mime_type_for_extension(ext));
}

}  // namespace

FailureClass classify(const DriveClientError& error) {
    switch (error.kind) {
        case DriveClientError::Kind::Transport: return FailureClass::Network;
        case DriveClientError::Kind::Account: return FailureClass::Authorization;
        case DriveClientError::Kind::Api: break;
    }
    // Only Api errors get this far; the other kinds are settled without looking at their text. An
    // empty status compares unequal to every number, so a text without one ends as Other, as does
    // for example 404.
    auto status = status_in(error.text);
    if (status == 429) return FailureClass::Quota;
    if (status == 401 || status == 403) return FailureClass::Authorization;
    return FailureClass::Other;
}

// An empty sleep function is replaced by http::sleep_for, so with_retries can call sleep_ without
// testing it.
GoogleDrivePublisher::GoogleDrivePublisher(std::shared_ptr<ports::AccountProvider> account,
                                           std::shared_ptr<const GoogleDriveClient> client, http::Sleeper sleep)
    : account_(std::move(account)), client_(std::move(client)), sleep_(sleep ? std::move(sleep) : http::sleep_for) {}

std::string GoogleDrivePublisher::account_suffix() {
    auto st = account_->state_for_provider(ports::CloudProvider::GoogleDrive);
    if (st) {
        // The leading space is part of the suffix, so messages read correctly both with it and
        // with the empty string given when the state is unavailable or nobody is signed in.
        if (const auto* in = std::get_if<ports::AccountSignedIn>(&*st)) return " (" + in->account_id + ")";
    }
    return {};
}

template <class T, class Call>
std::expected<T, std::string> GoogleDrivePublisher::with_retries(Call&& call) {
    // Counts the retries made so far and also selects the next delay. With max_retries at 3 there
    // are up to four calls, with waits delay_ms(0), delay_ms(1) and delay_ms(2) between them, and
    // the message then says 3 retries.
    std::uint32_t counter = 0;
    for (;;) {
        std::expected<T, DriveClientError> r = call();
        if (r) return std::move(*r);
        const DriveClientError& e = r.error();
        FailureClass c = classify(e);
        if ((c == FailureClass::Network || c == FailureClass::Quota) && counter < backoff_.max_retries) {
            // Waits on the calling thread, so publish blocks for the whole back-off.
            sleep_(std::chrono::milliseconds(backoff_.delay_ms(counter)));
            ++counter;
            continue;
        }
        // Network and Quota arrive here only once the retries are used up; Authorization and Other
        // arrive after the failure itself, with no wait for it.
        switch (c) {
            case FailureClass::Network:
                return std::unexpected("Google Drive network error; gave up after " + std::to_string(counter) +
                                       " retries: " + e.display());
            case FailureClass::Quota:
                return std::unexpected("Google Drive quota exceeded; gave up after " + std::to_string(counter) + " retries");
            case FailureClass::Authorization:
                // Two failures share this class: no token could be had, so nothing was sent, or
                // Drive answered 401 or 403. The first quotes the account error, the second the
                // text of the answer.
                if (e.kind == DriveClientError::Kind::Account)
                    return std::unexpected("Google Drive authorization failed; re-authorize your account" + account_suffix() +
                                           ": " + e.account.display());
                return std::unexpected("Google Drive denied access" + account_suffix() +
                                       "; re-authorize the account to continue: " + e.text);
            case FailureClass::Other: break;
        }
        return std::unexpected("Google Drive request failed: " + e.display());
    }
}

std::expected<ports::PublishOutcome, PublishBatchError> GoogleDrivePublisher::publish(const ports::PublishRequest& request) {
    auto fail = [](std::string message) { return std::unexpected(PublishBatchError::provider(std::move(message))); };
    ports::PublishOutcome outcome;
    // Stays empty when the request names neither an existing nor a new album; the uploads then
    // carry no parent.
    std::optional<std::string> folder_id;
    if (const auto* existing = std::get_if<ports::AlbumExisting>(&request.album)) {
        folder_id = existing->album_id;
        outcome.target = {ports::PublishTarget::Kind::Existing, existing->album_id, {}};
    } else if (const auto* fresh = std::get_if<ports::AlbumCreateNew>(&request.album)) {
        std::optional<ports::DriveFolder> folder;
        {
            // The entry is copied out and the lock released before create_folder runs, so the
            // network call and its back-off never hold up other users of the map.
            std::lock_guard lock(folders_mutex_);
            if (auto it = folders_.find(fresh->title); it != folders_.end()) folder = it->second;
        }
        if (!folder) {
            auto made = with_retries<ports::DriveFolder>([&] { return client_->create_folder(fresh->title, std::nullopt); });
            if (!made) return fail(made.error());
            folder = *made;
            std::lock_guard lock(folders_mutex_);
            // Stored before the first upload, so a later publish with the same title reuses this
            // folder even if the batch fails further on.
            folders_.insert_or_assign(fresh->title, *folder);
        }
        folder_id = folder->id;
        outcome.target = {ports::PublishTarget::Kind::Named, folder->id, folder->name};
    }

    for (const ports::PublishItem& item : request.items) {
        PublishItemResult result;
        result.image_id = item.image_id;
        result.idempotency_key = item.idempotency_key;
        const std::string& path = http::source_path(item.source);
        // Asked before the file is read, so an item that is already published costs neither
        // loading its bytes nor an upload.
        if (auto known = uploads_.find_unchanged(item.idempotency_key, path)) {
            result.kind = PublishItemResult::Kind::AlreadyPublished;
            result.remote_id = std::move(*known);
            outcome.items.push_back(std::move(result));
            continue;
        }
        auto file = http::read_source_file(path);
        if (!file) {
            result.kind = PublishItemResult::Kind::Failed;
            result.message = "could not read source file " + path + ": " + file.error();
            outcome.items.push_back(std::move(result));
            continue;
        }
        const std::string name = http::upload_file_name(path);
        const std::string mime = mime_of(path);
        // The lambda borrows name, mime and the bytes read, so every attempt sends the same
        // content without reading the file again; each attempt takes a new multipart boundary.
        auto uploaded = with_retries<DriveFile>([&] { return client_->upload_multipart(name, mime, folder_id, file->bytes); });
        // Ends the batch and drops the outcome gathered so far. Items uploaded earlier are already
        // stored in uploads_, under their idempotency keys.
        if (!uploaded) return fail(uploaded.error());
        // The stamp is the one that came with the bytes, not one taken after the upload, so the
        // record describes the content that was sent.
        uploads_.store(item.idempotency_key, uploaded->id, file->stamp);
        result.kind = PublishItemResult::Kind::Published;
        result.remote_id = uploaded->id;
        outcome.items.push_back(std::move(result));
    }
    return outcome;
}

namespace {

// An account failure loses its details here and becomes a plain request to sign in. Api errors
// keep their text and are not sorted by status, so a 401 from Drive is a provider error in the
// dialog.
FolderBrowserError browser_error(const DriveClientError& e) {
    switch (e.kind) {
        case DriveClientError::Kind::Transport: return FolderBrowserError::network(e.text);
        case DriveClientError::Kind::Api: return FolderBrowserError::provider(e.text);
        case DriveClientError::Kind::Account: break;
    }
    return FolderBrowserError::authentication_required();
}

}  // namespace

std::expected<std::vector<ports::DriveFolder>, FolderBrowserError> GoogleDrivePublisher::list_folders(
    const std::optional<std::string>& parent_id) {
    // Goes past with_retries, so the dialog learns of a failure without any back-off wait.
    auto r = client_->list_folders(parent_id);
    if (!r) return std::unexpected(browser_error(r.error()));
    return std::move(*r);
}

std::expected<ports::DriveFolder, FolderBrowserError> GoogleDrivePublisher::create_folder(
    const std::string& name, const std::optional<std::string>& parent_id) {
    // Leaves folders_ alone; that map is filled by publish only.
    auto r = client_->create_folder(name, parent_id);
    if (!r) return std::unexpected(browser_error(r.error()));
    return std::move(*r);
}

}  // namespace corlith::google_drive
