// The records of publishing: the publish request the API receives as JSON, and the outcome a
// publisher reports for it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/edit/json_boundary.hpp"

namespace corlith::ports {

enum class MetadataFormat : std::uint8_t { None, Xmp, Json };

struct LocalMetadata {
    MetadataFormat format = MetadataFormat::None;
    std::optional<std::string> content;
    bool operator==(const LocalMetadata&) const = default;
};

struct MetadataExplanation {
    std::string summary;
    bool operator==(const MetadataExplanation&) const = default;
};

// The file an item uploads; the variants of PublishSource in their order.
struct PublishRendered {
    std::string artifact_path;  // an exported file whose pixels carry the edits
    MetadataExplanation explanation;
    bool operator==(const PublishRendered&) const = default;
};
struct PublishOriginal {
    std::string asset_path;  // the original asset, uploaded as it is
    LocalMetadata metadata;
    MetadataExplanation explanation;
    bool operator==(const PublishOriginal&) const = default;
};
using PublishSource = std::variant<PublishRendered, PublishOriginal>;

// Where the uploads go; the variants of AlbumIntent in their order.
struct AlbumNone {
    bool operator==(const AlbumNone&) const = default;
};
struct AlbumCreateNew {
    std::string title;
    bool operator==(const AlbumCreateNew&) const = default;
};
struct AlbumExisting {
    std::string album_id;  // for a drive, the id of a folder
    bool operator==(const AlbumExisting&) const = default;
};
using AlbumIntent = std::variant<AlbumNone, AlbumCreateNew, AlbumExisting>;

struct PublishItem {
    std::uint64_t image_id = 0;
    PublishSource source;
    std::string idempotency_key;  // the publishers' key for items they have uploaded before
    bool operator==(const PublishItem&) const = default;
};

// Items keep the order of the text; the same image may come more than once.
struct PublishRequest {
    std::vector<PublishItem> items;
    AlbumIntent album;
    bool operator==(const PublishRequest&) const = default;
};

// What became of one request item.
struct PublishItemResult {
    enum class Kind : std::uint8_t { Published, AlreadyPublished, Failed };
    std::uint64_t image_id = 0;
    std::string idempotency_key;
    Kind kind = Kind::Published;
    std::string remote_id;  // Published: created now; AlreadyPublished: remembered for the key
    std::string message;    // Failed
    bool operator==(const PublishItemResult&) const = default;
};

// The album or folder the items went to.
struct PublishTarget {
    enum class Kind : std::uint8_t { None, Existing, Named };
    Kind kind = Kind::None;
    std::string id;    // Existing and Named
    std::string name;  // Named: the title or name of an album or folder the publisher made
    bool operator==(const PublishTarget&) const = default;
};

struct PublishOutcome {
    std::vector<PublishItemResult> items;  // one per request item, in request order
    PublishTarget target;
    bool operator==(const PublishOutcome&) const = default;
};

// "Invalid publish request JSON: " and the reader's message.
[[nodiscard]] std::expected<PublishRequest, std::string> read_publish_request_argument(std::string_view text);

}  // namespace corlith::ports

template <> struct corlith::json::Enum<corlith::ports::MetadataFormat> {
    static constexpr std::array<std::string_view, 3> names{"None", "Xmp", "Json"};
};

CORLITH_EDIT_JSON_CODEC(corlith::ports::PublishItem);
CORLITH_EDIT_JSON_CODEC(corlith::ports::PublishRequest);
