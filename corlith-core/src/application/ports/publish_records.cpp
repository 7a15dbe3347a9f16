/*
 * Maps publish request JSON onto C++ records through tables that pair each JSON key with a struct
 * member, and offers one entry point that parses a request text. The tables run from the innermost
 * records outward, so the parts of a record are described before the record that holds them.
 * Changing a key or a tag here changes the JSON that callers have to send.
 */
#include "application/ports/publish_records.hpp"

#include "domain/json/record.hpp"

namespace corlith::json {

using D = Presence;
namespace p = corlith::ports;

// `content` alone in these tables is marked D::Optional, matching its std::optional member.
template <> struct Record<p::LocalMetadata> {
    static constexpr std::string_view name = "LocalMetadata";
    static constexpr auto fields = std::tuple{
        field<&p::LocalMetadata::format>("format"),
        field<&p::LocalMetadata::content>("content", D::Optional),
    };
};
template <> struct Record<p::MetadataExplanation> {
    static constexpr std::string_view name = "MetadataExplanation";
    static constexpr auto fields = std::tuple{field<&p::MetadataExplanation::summary>("summary")};
};

// Named by its tag in PublishSource rather than by its C++ type; the path is mapped through
// PathText, unlike the plain string fields.
template <> struct Record<p::PublishRendered> {
    static constexpr std::string_view name = "Rendered";
    static constexpr auto fields = std::tuple{
        field_as<&p::PublishRendered::artifact_path, PathText>("artifact_path"),
        field<&p::PublishRendered::explanation>("explanation"),
    };
};
template <> struct Record<p::PublishOriginal> {
    static constexpr std::string_view name = "Original";
    static constexpr auto fields = std::tuple{
        field_as<&p::PublishOriginal::asset_path, PathText>("asset_path"),
        field<&p::PublishOriginal::metadata>("metadata"),
        field<&p::PublishOriginal::explanation>("explanation"),
    };
};
// The tags stand in the order of the std::variant alternatives: index 0, "Rendered", is
// PublishRendered. Reordering one list without the other would tie a tag to the wrong record.
template <> struct Variant<p::PublishSource> {
    static constexpr std::string_view name = "PublishSource";
    static constexpr std::array<std::string_view, 2> names{"Rendered", "Original"};
};

template <> struct Record<p::AlbumNone> {
    static constexpr std::string_view name = "None";
    static constexpr auto fields = std::tuple{};
};
template <> struct Record<p::AlbumCreateNew> {
    static constexpr std::string_view name = "CreateNew";
    static constexpr auto fields = std::tuple{field<&p::AlbumCreateNew::title>("title")};
};
template <> struct Record<p::AlbumExisting> {
    static constexpr std::string_view name = "Existing";
    static constexpr auto fields = std::tuple{field<&p::AlbumExisting::album_id>("album_id")};
};
// Same order rule as PublishSource: "CreateNew" is index 1, AlbumCreateNew.
template <> struct Variant<p::AlbumIntent> {
    static constexpr std::string_view name = "AlbumIntent";
    static constexpr std::array<std::string_view, 3> names{"None", "CreateNew", "Existing"};
};

template <> struct Record<p::PublishItem> {
    static constexpr std::string_view name = "PublishItem";
    static constexpr auto fields = std::tuple{
        field<&p::PublishItem::image_id>("image_id"),
        field<&p::PublishItem::source>("source"),
        field<&p::PublishItem::idempotency_key>("idempotency_key"),
    };
};
template <> struct Record<p::PublishRequest> {
    static constexpr std::string_view name = "PublishRequest";
    static constexpr auto fields = std::tuple{
        field<&p::PublishRequest::items>("items"),
        field<&p::PublishRequest::album>("album"),
    };
};

}  // namespace corlith::json

// These stay below the tables because a specialization must be declared before the first use that
// would instantiate it.
CORLITH_EDIT_JSON_DEFINE_RECORD(corlith::ports::PublishItem)
CORLITH_EDIT_JSON_DEFINE_RECORD(corlith::ports::PublishRequest)

namespace corlith::ports {

// A failed read keeps the reader's message behind a fixed prefix, and no partial request is
// returned.
std::expected<PublishRequest, std::string> read_publish_request_argument(std::string_view text) {
    auto request = json::read_text<PublishRequest>(text);
    if (!request) return std::unexpected("Invalid publish request JSON: " + request.error());
    return request;
}

}  // namespace corlith::ports
