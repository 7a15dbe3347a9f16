/*
 * Publishes a batch of images to Google Photos one item at a time and reports how each fared. The
 * album is settled first, because its id goes into every creation request; then each file is read,
 * its bytes are exchanged for an upload token, and the token is turned into a media item. Requests
 * run through one retry loop whose failure ends the whole batch, while an unreadable file fails
 * only its own item. Ids of created items go into an upload cache and created albums are kept by
 * title under a mutex, both living as long as the publisher.
 */
#include "google_photos/google_photos_publisher.hpp"

#include <algorithm>
#include <vector>

#include "domain/json/record.hpp"
#include "domain/text/utf8.hpp"

namespace corlith::google_photos {
namespace {

struct MediaItem {
    std::string id;
};
// An entry may come back without a media item; publish passes over such entries.
struct NewMediaItemResult {
    std::optional<MediaItem> media_item;
};
struct BatchCreateResponse {
    std::vector<NewMediaItemResult> results;
};

}  // namespace
}  // namespace corlith::google_photos

namespace corlith::json {
namespace gp = corlith::google_photos;
// These specialisations must stay ahead of the json::read_text calls below: an explicit
// specialisation has to be declared before the first use that would instantiate the template.
template <> struct Record<gp::MediaItem> {
    static constexpr std::string_view name = "MediaItem";
    static constexpr bool object_only = true;
    static constexpr auto fields = std::tuple{field<&gp::MediaItem::id>("id")};
};
template <> struct Record<gp::NewMediaItemResult> {
    static constexpr std::string_view name = "NewMediaItemResult";
    static constexpr bool object_only = true;
    // Marked optional so that an entry lacking "mediaItem" can be told apart from an answer that
    // does not parse.
    static constexpr auto fields = std::tuple{field<&gp::NewMediaItemResult::media_item>("mediaItem", Presence::Optional)};
};
template <> struct Record<gp::BatchCreateResponse> {
    static constexpr std::string_view name = "BatchCreateResponse";
    static constexpr bool object_only = true;
    static constexpr auto fields = std::tuple{field<&gp::BatchCreateResponse::results>("newMediaItemResults")};
};
template <> struct Record<gp::Album> {
    static constexpr std::string_view name = "Album";
    static constexpr bool object_only = true;
    static constexpr auto fields = std::tuple{field<&gp::Album::id>("id"), field<&gp::Album::title>("title")};
};
}  // namespace corlith::json

namespace corlith::google_photos {
namespace {

using ports::PublishBatchError;
using ports::PublishItemResult;

// The code points with Unicode's White_Space property. U+200B, the zero width space, lies just
// past the 0x200A bound and is not trimmed.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the code point at i of valid UTF-8 text and its length.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        len = 1;
        return c;
    }
    // The lead byte gives the length, and 0x7F >> len keeps its payload bits (0x1F, 0x0F or 0x07).
    // For E2 80 A8, len is 3 and cp goes from 2 to 0x80 to 0x2028, the line separator.
    len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    char32_t cp = c & (0x7F >> len);
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

// Unicode white space removed at both ends of a valid UTF-8 text.
std::string trim_unicode(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t len = 1;
        if (!is_unicode_space(decode_at(s, begin, len))) break;
        begin += len;
    }
    // `end` moves only past code points that are not white space, so inner spaces stay and
    // trailing ones drop off. For " ab c " begin is 1 and end is 5, giving "ab c"; a text of white
    // space alone leaves both equal and yields an empty string.
    std::size_t end = begin, i = begin;
    while (i < s.size()) {
        std::size_t len = 1;
        bool space = is_unicode_space(decode_at(s, i, len));
        i += len;
        if (!space) end = i;
    }
    return std::string(s.substr(begin, end - begin));
}

std::string number(std::uint64_t v) { return std::to_string(v); }

}  // namespace

GooglePhotosPublisher::GooglePhotosPublisher(std::shared_ptr<ports::AccountProvider> account,
                                             std::shared_ptr<const GooglePhotosClient> client, http::Sleeper sleep)
    : account_(std::move(account)), client_(std::move(client)), sleep_(sleep ? std::move(sleep) : http::sleep_for) {}

// Yields an empty text when the state cannot be read or nobody is signed in, so messages can
// append it unconditionally.
std::string GooglePhotosPublisher::account_suffix() {
    auto st = account_->state();
    if (st) {
        if (const auto* in = std::get_if<ports::AccountSignedIn>(&*st)) return " (" + in->account_id + ")";
    }
    return {};
}

// Makes at most max_retries + 1 attempts. Transport failures and HTTP 429 draw on the same
// counter, so a mix of them gets no extra attempts; with the default policy the waits are 250,
// 500, 1000 and 2000 ms before a fifth and last attempt. Account errors and all other statuses
// outside 2xx, 5xx included, return at once as a finished message.
template <class Call>
std::expected<http::HttpResponse, std::string> GooglePhotosPublisher::with_retries(Call&& call) {
    std::uint32_t counter = 0;
    for (;;) {
        PhotosResult r = call();
        if (!r) {
            if (r.error().kind == PhotosClientError::Kind::Account)
                return std::unexpected("Google Photos authorization failed; re-authorize your account" + account_suffix() +
                                       ": " + r.error().account.display());
            if (counter < backoff_.max_retries) {
                // The delay is taken before the counter rises, so the first wait is the base delay
                // itself.
                sleep_(std::chrono::milliseconds(backoff_.delay_ms(counter)));
                ++counter;
                continue;
            }
            return std::unexpected("Google Photos network error; gave up after " + number(counter) + " retries: " +
                                   r.error().text);
        }
        const std::uint16_t s = r->status;
        if (s >= 200 && s <= 299) return std::move(*r);
        if (s == 401 || s == 403)
            return std::unexpected("Google Photos denied access (HTTP " + number(s) + "); re-authorize the account" +
                                   account_suffix() + " to continue: " + r->body);
        if (s == 429) {
            if (counter < backoff_.max_retries) {
                sleep_(std::chrono::milliseconds(backoff_.delay_ms(counter)));
                ++counter;
                continue;
            }
            return std::unexpected("Google Photos quota exceeded (HTTP 429); gave up after " + number(counter) + " retries");
        }
        return std::unexpected("Google Photos request failed (HTTP " + number(s) + "): " + r->body);
    }
}

// A successful result holding an empty optional means that no album was asked for. An existing
// album costs no request and gets an empty title, since the intent is only read for its id.
std::expected<std::optional<Album>, std::string> GooglePhotosPublisher::resolve_album(const ports::AlbumIntent& intent) {
    if (std::holds_alternative<ports::AlbumNone>(intent)) return std::optional<Album>{};
    if (const auto* existing = std::get_if<ports::AlbumExisting>(&intent))
        return std::optional<Album>{Album{existing->album_id, {}}};
    const std::string& title = std::get<ports::AlbumCreateNew>(intent).title;
    {
        // The mutex guards the map alone and is released before create_album, whose back-off may
        // last seconds. The cached album is copied into the result while the lock is still held.
        std::lock_guard lock(albums_mutex_);
        if (auto it = albums_.find(title); it != albums_.end()) return std::optional<Album>{it->second};
    }
    auto answer = with_retries([&] { return client_->create_album(title); });
    if (!answer) return std::unexpected(answer.error());
    auto album = json::read_text<Album>(answer->body);
    if (!album) return std::unexpected("invalid album response: " + album.error());
    {
        std::lock_guard lock(albums_mutex_);
        // Keyed by the requested title rather than the one in the answer, because the next lookup
        // uses the requested one.
        albums_.insert_or_assign(title, *album);
    }
    return std::optional<Album>{std::move(*album)};
}

// On success the outcome has one result per requested item, in request order. A provider failure
// discards the results gathered so far, but not the ids already stored in uploads_.
std::expected<ports::PublishOutcome, PublishBatchError> GooglePhotosPublisher::publish(const ports::PublishRequest& request) {
    auto fail = [](std::string message) { return std::unexpected(PublishBatchError::provider(std::move(message))); };
    auto album = resolve_album(request.album);
    if (!album) return fail(album.error());
    std::optional<std::string> album_id;
    if (*album) album_id = (*album)->id;

    ports::PublishOutcome outcome;
    for (const ports::PublishItem& item : request.items) {
        PublishItemResult result;
        result.image_id = item.image_id;
        result.idempotency_key = item.idempotency_key;
        const std::string& path = http::source_path(item.source);
        // Looked up before the file is read, so a known, unchanged item costs no upload. It still
        // takes part in the album step below.
        if (auto known = uploads_.find_unchanged(item.idempotency_key, path)) {
            result.kind = PublishItemResult::Kind::AlreadyPublished;
            result.remote_id = std::move(*known);
            outcome.items.push_back(std::move(result));
            continue;
        }
        auto file = http::read_source_file(path);
        // Nothing has been sent for this item yet, so the failure is noted on it and the loop goes
        // on.
        if (!file) {
            result.kind = PublishItemResult::Kind::Failed;
            result.message = "could not read source file " + path + ": " + file.error();
            outcome.items.push_back(std::move(result));
            continue;
        }
        auto uploaded = with_retries([&] { return client_->upload_bytes(file->bytes); });
        if (!uploaded) return fail(uploaded.error());
        // The file's bytes are not needed past the upload; a batch holds one file at a time.
        const http::FileStamp stamp = file->stamp;
        file->bytes = std::string();
        NewMediaItem media{{trim_unicode(uploaded->body), http::upload_file_name(path)}, std::nullopt};
        auto created = with_retries([&] { return client_->batch_create(album_id, std::span<const NewMediaItem>(&media, 1)); });
        if (!created) return fail(created.error());
        auto parsed = json::read_text<BatchCreateResponse>(created->body);
        if (!parsed) return fail("invalid batchCreate response: " + parsed.error());
        // One item was sent, so the first entry with a media item is taken as its result.
        auto first = std::find_if(parsed->results.begin(), parsed->results.end(),
                                  [](const NewMediaItemResult& r) { return r.media_item.has_value(); });
        if (first == parsed->results.end()) return fail("batchCreate returned no media item");
        std::string id = first->media_item->id;
        // Must come before the album step, which finds the ids by idempotency key. The entry also
        // outlasts a failure of a later item or of that step.
        uploads_.store(item.idempotency_key, id, stamp);
        result.kind = PublishItemResult::Kind::Published;
        result.remote_id = std::move(id);
        outcome.items.push_back(std::move(result));
    }

    if (album_id) {
        std::vector<std::string> ids;
        for (const ports::PublishItem& item : request.items) {
            // Reading from the cache covers both fresh and already published items; one without a
            // stored id is skipped. Repeated ids are sent once, in first-seen order: A, B, A
            // becomes A, B.
            auto id = uploads_.find(item.idempotency_key);
            if (id && std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(std::move(*id));
        }
        if (!ids.empty()) {
            auto added = with_retries([&] { return client_->batch_add_to_album(*album_id, ids); });
            if (!added) return fail(added.error());
        }
    }

    // Three cases: no album, an album given by id, and one named by title. Only the last reports a
    // title.
    if (!*album) outcome.target = {ports::PublishTarget::Kind::None, {}, {}};
    else if (std::holds_alternative<ports::AlbumExisting>(request.album))
        outcome.target = {ports::PublishTarget::Kind::Existing, (*album)->id, {}};
    else outcome.target = {ports::PublishTarget::Kind::Named, (*album)->id, (*album)->title};
    return outcome;
}

}  // namespace corlith::google_photos
