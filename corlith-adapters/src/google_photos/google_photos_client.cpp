/*
 * Posts raw bytes or JSON to the Google Photos API and returns the answer with secrets blanked
 * out. Each public call picks a path, content type and body, and post attaches the access token
 * and sends. In normal use upload_bytes comes first, its answer provides an upload token, and
 * batch_create turns such tokens into media items. Statuses are not checked and answers not parsed
 * here, so both are left to the caller.
 */
#include "google_photos/google_photos_client.hpp"

#include <vector>

#include "domain/json/text_writer.hpp"
#include "http/redaction.hpp"

namespace corlith::google_photos {

GooglePhotosClient::GooglePhotosClient(std::shared_ptr<ports::AccountProvider> account,
                                       std::shared_ptr<const http::PhotosHttp> transport, std::string base_url)
    : base_url_(std::move(base_url)), account_(std::move(account)), transport_(std::move(transport)) {}

PhotosResult GooglePhotosClient::post(std::string_view path, std::string_view content_type, std::string_view body,
                                      std::span<const std::string_view> secrets) const {
    auto token = account_->access_token();
    // Without a token nothing is sent, and the account error is passed on unchanged.
    if (!token) return std::unexpected(PhotosClientError{PhotosClientError::Kind::Account, token.error(), {}});
    std::vector<http::NameValue> headers{{"Authorization", "Bearer " + *token}, {"Content-Type", std::string(content_type)}};
    auto answer = transport_->send(base_url_ + std::string(path), headers, body);
    // Answers are quoted in error texts; one that echoes the request must not show its token, nor
    // the other secrets the request carried.
    http::Redaction redaction{*token};
    // Must be complete before the first apply below, since both the transport error and the answer
    // body are cleaned with the same set.
    for (std::string_view secret : secrets) redaction.add(secret);
    if (!answer)
        return std::unexpected(
            PhotosClientError{PhotosClientError::Kind::Transport, {}, "http transport error: " + redaction.apply(answer.error())});
    answer->body = redaction.apply(answer->body);
    // Any HTTP status counts as a result here, even 401 or 500; an error means that no token was
    // had or the transport failed.
    return std::move(*answer);
}

PhotosResult GooglePhotosClient::upload_bytes(std::string_view bytes) const {
    // Passes no extra secrets: the upload token in a successful answer is what the caller needs,
    // so only the access token is removed.
    return post("/v1/uploads", "application/octet-stream", bytes);
}

PhotosResult GooglePhotosClient::batch_create(const std::optional<std::string>& album_id,
                                              std::span<const NewMediaItem> items) const {
    // An upload token lets whoever holds it make a media item of those bytes in the account: a
    // refusal that quotes one ("invalid upload token ...") must not carry it into an error text.
    std::vector<std::string_view> upload_tokens;
    // The views borrow from items, which the caller keeps alive for the length of the call.
    for (const NewMediaItem& item : items) upload_tokens.push_back(item.simple_media_item.upload_token);
    // The body is a temporary string that lives until post has returned, so the view post takes of
    // it stays valid.
    return post("/v1/mediaItems:batchCreate", "application/json", batch_create_body(album_id, items), upload_tokens);
}

PhotosResult GooglePhotosClient::create_album(std::string_view title) const {
    return post("/v1/albums", "application/json", create_album_body(title));
}

PhotosResult GooglePhotosClient::batch_add_to_album(std::string_view album_id,
                                                    std::span<const std::string> media_item_ids) const {
    return post("/v1/albums:batchAddMediaItems", "application/json", batch_add_body(album_id, media_item_ids));
}

std::string GooglePhotosClient::batch_create_body(const std::optional<std::string>& album_id,
                                                  std::span<const NewMediaItem> items) {
    // One item with token t, name a.jpg and no description, for album X, gives
    // {"newMediaItems":[{"simpleMediaItem":{"uploadToken":"t","fileName":"a.jpg"}}],"albumId":"X"}.
    // An empty span gives an empty array.
    std::string out = "{\"newMediaItems\":[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        out += "{\"simpleMediaItem\":{\"uploadToken\":";
        json::write_string(out, items[i].simple_media_item.upload_token);
        out += ",\"fileName\":";
        json::write_string(out, items[i].simple_media_item.file_name);
        // Closes simpleMediaItem only: the description belongs beside it in the item, not inside
        // it.
        out += '}';
        if (items[i].description) {
            out += ",\"description\":";
            json::write_string(out, *items[i].description);
        }
        out += '}';
    }
    out += ']';
    // Without an album the key is absent rather than null or empty.
    if (album_id) {
        out += ",\"albumId\":";
        json::write_string(out, *album_id);
    }
    out += '}';
    return out;
}

std::string GooglePhotosClient::create_album_body(std::string_view title) {
    std::string out = "{\"album\":{\"title\":";
    json::write_string(out, title);
    // Two braces, one for the album object and one for the whole body.
    out += "}}";
    return out;
}

std::string GooglePhotosClient::batch_add_body(std::string_view album_id, std::span<const std::string> media_item_ids) {
    // Ids a and b with album X give {"mediaItemIds":["a","b"],"albumId":"X"}; write_string
    // supplies the quotes and escaping.
    std::string out = "{\"mediaItemIds\":[";
    for (std::size_t i = 0; i < media_item_ids.size(); ++i) {
        if (i) out += ',';
        json::write_string(out, media_item_ids[i]);
    }
    out += "],\"albumId\":";
    json::write_string(out, album_id);
    out += '}';
    return out;
}

}  // namespace corlith::google_photos
