/*
 * Turns the core's JSON texts into the UI's records and the UI's export and publish settings back
 * into JSON, and builds the overlay picture of a mask. The Record, Enum and Variant
 * specializations describe how members and names map to JSON; the read and write functions below
 * them go through codecs::readText, codecs::writeText or the json calls directly. Where a public
 * record's shape differs from the wire form, a private ...Json struct stands between the two and
 * is filled just before writing or unpacked just after reading. The enum name tables are shared by
 * the JSON codec and wireText, so both give the same spelling. Bad input comes back as an Outcome
 * error.
 */
#include "models/ui_records.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "models/json_codecs.hpp"

namespace m = corlith::models;
using corlith::json::field;
using corlith::json::field_as;
using D = corlith::json::Presence;
// Shadows the codecs' alias so that the records below can name it from namespace corlith::json; a
// null member read through it keeps the record's default instead of failing the whole text.
template <class T>
using OrDefault = corlith::models::codecs::OrDefault<T>;
using corlith::models::codecs::AnyAsText;
using corlith::models::codecs::NullKeeps;
using corlith::models::codecs::WholeSeconds;

namespace corlith::models {
namespace {

// The variants without data of the written records.
struct SingleTile {};

// Raster and SVG marks both hold just a path, so they are separate types: the variant alternative
// alone tells which name, "Raster" or "Svg", goes with the path.
struct WatermarkRasterJson {
    QString path;
};
struct WatermarkSvgJson {
    QString path;
};
using WatermarkSourceJson = std::variant<WatermarkText, WatermarkRasterJson, WatermarkSvgJson>;

// Wrapped in a variant of one alternative so that the pixel count is written under the name
// ByLongEdge rather than as a bare number.
struct ResizeLongEdgeJson {
    std::uint32_t pixels = 0;
};
using ResizeJson = std::variant<ResizeLongEdgeJson>;
using WatermarkTilingJson = std::variant<SingleTile, WatermarkTile>;

// A record of its own because the summary sits one level down in the JSON, under "explanation",
// while the public source types hold it as a plain member.
struct Explanation {
    QString summary;
};
// Filled by position in PublishRequest::encodeJson, format first. The format may be empty here,
// but RequiredFormat refuses to write it that way; the content has no such check.
struct OriginalMetadata {
    std::optional<MetadataFormat> format;
    std::optional<QString> content;
};
struct RenderedSourceJson {
    QString artifact_path;
    Explanation explanation;
};
struct OriginalSourceJson {
    QString asset_path;
    OriginalMetadata metadata;
    Explanation explanation;
};
using PublishSourceJson = std::variant<RenderedSourceJson, OriginalSourceJson>;

// The watermark layer as its JSON form holds it.
struct WatermarkLayerJson {
    // encodeJson fills this struct by position, so the order of the members is part of the
    // contract: opacity and scale are both doubles, and swapping them would still compile.
    WatermarkSourceJson source;
    double opacity = 0;
    double scale = 0;
    WatermarkAnchor position = WatermarkAnchor::bottomRight;
    WatermarkOffset offset;
    WatermarkTilingJson tiling;
};

struct PublishItemJson {
    std::int64_t image_id = 0;
    PublishSourceJson source;
    QString idempotency_key;
};

// Filled by position in ExportProfile::encodeJson. A new profile member has to be added to this
// struct, to the resized one, to both Record field lists and to both return statements.
struct ExportProfileJson {
    QString name;
    ExportProfileFormat format{};
    std::int32_t quality = 0;
    QString filename_template;
    ExportCollisionPolicy collision_policy{};
    std::vector<WatermarkLayerJson> watermark_layers;
};

// The same with a resize, which the core reads between the policy and the layers.
struct ResizedExportProfileJson {
    // Kept apart from ExportProfileJson instead of using an optional member, so that a profile
    // without a resize has no "resize" member at all, not even a null one.
    QString name;
    ExportProfileFormat format{};
    std::int32_t quality = 0;
    QString filename_template;
    ExportCollisionPolicy collision_policy{};
    ResizeJson resize;
    std::vector<WatermarkLayerJson> watermark_layers;
};

struct PublishRequestJson {
    std::vector<PublishItemJson> items;
    AlbumIntent album;
};

struct SignedOutJson {};
// The members are optional so that parseAccountState can pass "not told" on to AccountState
// instead of an empty text or a zero time.
struct SignedInJson {
    std::optional<QString> account_id;
    std::optional<std::int64_t> access_token_expires_at;
    std::optional<bool> needs_refresh;
};
using AccountStateJson = std::variant<SignedOutJson, SignedInJson>;

}  // namespace
}  // namespace corlith::models

namespace corlith::json {

// ---- enumerations ----

template <>
struct Enum<m::ExportProfileFormat> {
    // nameOf indexes this table with the enumerator's value, so the names must stay in the
    // declaration order of ExportProfileFormat; a new enumerator needs its name at the same place.
    static constexpr std::array<std::string_view, 4> names{"Jpeg", "Png", "Tiff", "Webp"};
};
template <>
struct Enum<m::ExportCollisionPolicy> {
    static constexpr std::array<std::string_view, 3> names{"Overwrite", "Skip", "AutoRename"};
};
template <>
struct Enum<m::WatermarkAnchor> {
    // Seven anchors, with no left or right one in the middle row. The order is that of the
    // enumerators, as debugText(WatermarkAnchor) lists them too.
    static constexpr std::array<std::string_view, 7> names{"TopLeft",    "TopCenter",    "TopRight",   "Center",
                                                           "BottomLeft", "BottomCenter", "BottomRight"};
};
template <>
struct Enum<m::MetadataFormat> {
    static constexpr std::array<std::string_view, 1> names{"Xmp"};
};

// ---- read ----

template <>
struct Record<m::HistoryEntry> {
    static constexpr std::string_view name = "HistoryEntry";
    // A timestamp that is no readable ISO time does not fail the entry: IsoTime stores an invalid
    // QDateTime, and readHistoryEntries puts a usable time in its place.
    static constexpr auto fields = std::tuple{
        field_as<&m::HistoryEntry::commandId, OrDefault<QString>>("command_id", D::Defaulted),
        field_as<&m::HistoryEntry::label, OrDefault<QString>>("label", D::Defaulted),
        field_as<&m::HistoryEntry::timestamp, NullKeeps<m::codecs::IsoTime>>("timestamp", D::Defaulted),
    };
    static constexpr bool object_only = true;
};

template <>
struct Record<m::CatalogMetadata> {
    static constexpr std::string_view name = "CatalogMetadata";
    static constexpr auto fields = std::tuple{
        field_as<&m::CatalogMetadata::width, OrDefault<std::int64_t>>("width", D::Defaulted),
        field_as<&m::CatalogMetadata::height, OrDefault<std::int64_t>>("height", D::Defaulted),
    };
    static constexpr bool object_only = true;
};

template <>
struct Record<m::CatalogEntry> {
    static constexpr std::string_view name = "CatalogEntry";
    // The id goes through AnyAsText, so the number 42 and the text "42" give the same imageId; a
    // null id becomes the text "null", since this member has no NullKeeps. A capture time of
    // 1700000000.9 is cut to 1700000000, and a null one keeps the default.
    static constexpr auto fields = std::tuple{
        field_as<&m::CatalogEntry::imageId, AnyAsText>("image_id", D::Defaulted),
        field_as<&m::CatalogEntry::filePath, OrDefault<QString>>("file_path", D::Defaulted),
        field_as<&m::CatalogEntry::fileName, OrDefault<QString>>("file_name", D::Defaulted),
        field_as<&m::CatalogEntry::metadata, OrDefault<m::CatalogMetadata>>("metadata", D::Defaulted),
        field_as<&m::CatalogEntry::captureTime, NullKeeps<WholeSeconds>>("capture_time", D::Defaulted),
        field_as<&m::CatalogEntry::captureTimeFallback, OrDefault<bool>>("capture_time_fallback", D::Defaulted),
    };
    static constexpr bool object_only = true;
};

// The members of a stack are read as their texts, whatever their JSON kind.
struct MemberIds {
    static std::string expected() { return "a sequence"; }
    // Reads straight from the text. For [12, "a", null] the result is the three texts "12", "a"
    // and "null". A failure part way leaves the elements read so far in out, so out counts only
    // when this returns true.
    static bool read(Reader& r, std::vector<QString>& out) {
        if (r.peek_ws() != '[') return detail::wrong_kind(r, "a sequence");
        // Must be paired with the leave() after the loop; the early returns in between skip it
        // because they end the read as failed.
        if (!r.enter()) return false;
        r.bump();
        out.clear();
        bool first = true, has = true;
        for (;;) {
            // Sets has to false at the end of the list, which ends the loop before an element is
            // added; an empty list therefore gives an empty vector.
            if (!r.next_element(first, has)) return false;
            if (!has) break;
            // The element is made first and read in place, which saves moving a text for each id.
            out.emplace_back();
            if (!AnyAsText::read(r, out.back())) return false;
        }
        // Steps over the closing bracket, which next_element leaves in place when it reports the
        // end.
        r.bump();
        r.leave();
        return true;
    }
    // The same reading from an already parsed value. AnyAsText::read_tree accepts any kind of
    // value and returns true, so its result needs no check and err is set only when v is no list.
    static bool read_tree(Value&& v, std::vector<QString>& out, std::string& err) {
        Array* a = v.if_array();
        if (a == nullptr) {
            err = invalid_type(found_of(v), "a sequence");
            return false;
        }
        out.clear();
        for (Value& e : *a) {
            out.emplace_back();
            AnyAsText::read_tree(std::move(e), out.back(), err);
        }
        return true;
    }
    static void write(TextOut& o, const std::vector<QString>& v) { Codec<std::vector<QString>>::write(o, v); }
    static Value to_value(const std::vector<QString>& v) { return Codec<std::vector<QString>>::to_value(v); }
};

template <>
struct Record<m::CatalogGroup> {
    static constexpr std::string_view name = "CatalogGroup";
    // The group's ids take the same text form as CatalogEntry::imageId, so the ids of both lists
    // can be compared whether the JSON holds them as numbers or as texts.
    static constexpr auto fields = std::tuple{
        field_as<&m::CatalogGroup::groupId, AnyAsText>("group_id", D::Defaulted),
        field_as<&m::CatalogGroup::primaryImageId, AnyAsText>("primary_image_id", D::Defaulted),
        field_as<&m::CatalogGroup::memberImageIds, NullKeeps<MemberIds>>("member_image_ids", D::Defaulted),
        field_as<&m::CatalogGroup::expanded, OrDefault<bool>>("expanded", D::Defaulted),
    };
    static constexpr bool object_only = true;
};

// The id is read from "preset_id", or from "id" in older lists.
template <>
struct Record<m::PresetSummary> {
    static constexpr std::string_view name = "PresetSummary";
    // Used in both directions: readPresetSummary and readPresetSummaries read through these
    // fields, and PresetSummary::toJson writes through them.
    static constexpr auto fields = std::tuple{
        field_as<&m::PresetSummary::presetId, OrDefault<std::int64_t>>("preset_id", D::Defaulted, "id"),
        field_as<&m::PresetSummary::name, OrDefault<QString>>("name", D::Defaulted),
        field_as<&m::PresetSummary::category, OrDefault<QString>>("category", D::Defaulted),
        field_as<&m::PresetSummary::createdAt, OrDefault<std::int64_t>>("created_at", D::Defaulted),
    };
    static constexpr bool object_only = true;
};

template <>
struct Record<m::SignedOutJson> {
    static constexpr std::string_view name = "SignedOut";
    static constexpr auto fields = std::tuple{};
};
template <>
struct Record<m::SignedInJson> {
    static constexpr std::string_view name = "SignedIn";
    // The expiry may be fractional or null: 1700000000.5 becomes 1700000000 and null becomes none.
    // The other two members use the plain optional codecs.
    static constexpr auto fields = std::tuple{
        field<&m::SignedInJson::account_id>("account_id", D::Defaulted),
        field_as<&m::SignedInJson::access_token_expires_at, m::codecs::OptionalSeconds>("access_token_expires_at",
                                                                                        D::Defaulted),
        field<&m::SignedInJson::needs_refresh>("needs_refresh", D::Defaulted),
    };
    static constexpr bool object_only = true;
};
template <>
struct Variant<m::AccountStateJson> {
    static constexpr std::string_view name = "AccountState";
    // In the order of the alternatives of AccountStateJson. The two lists must be changed
    // together, here as in the other Variant tables.
    static constexpr std::array<std::string_view, 2> names{"SignedOut", "SignedIn"};
};

template <>
struct Record<m::DriveFolder> {
    static constexpr std::string_view name = "DriveFolder";
    // Stricter than the catalog records: id and name use neither the null-keeping codecs nor the
    // Defaulted mark, which parent_id alone carries.
    static constexpr auto fields = std::tuple{
        field<&m::DriveFolder::id>("id"),
        field<&m::DriveFolder::name>("name"),
        field<&m::DriveFolder::parentId>("parent_id", D::Defaulted),
    };
    static constexpr bool object_only = true;
};

// ---- written ----

template <>
struct Record<m::WatermarkText> {
    static constexpr std::string_view name = "Text";
    // The public type is written directly, with no ...Json twin: the field list alone maps
    // fontSize to "font_size".
    static constexpr auto fields = std::tuple{
        field<&m::WatermarkText::text>("text"),
        field<&m::WatermarkText::fontSize>("font_size"),
    };
};
template <>
struct Record<m::WatermarkRasterJson> {
    static constexpr std::string_view name = "Raster";
    static constexpr auto fields = std::tuple{field<&m::WatermarkRasterJson::path>("path")};
};
template <>
struct Record<m::WatermarkSvgJson> {
    static constexpr std::string_view name = "Svg";
    static constexpr auto fields = std::tuple{field<&m::WatermarkSvgJson::path>("path")};
};
template <>
struct Variant<m::WatermarkSourceJson> {
    static constexpr std::string_view name = "WatermarkSource";
    static constexpr std::array<std::string_view, 3> names{"Text", "Raster", "Svg"};
};
template <>
struct Record<m::ResizeLongEdgeJson> {
    static constexpr std::string_view name = "ByLongEdge";
    static constexpr auto fields = std::tuple{field<&m::ResizeLongEdgeJson::pixels>("pixels")};
};
template <>
struct Variant<m::ResizeJson> {
    static constexpr std::string_view name = "ProfileResize";
    static constexpr std::array<std::string_view, 1> names{"ByLongEdge"};
};
template <>
struct Record<m::WatermarkOffset> {
    static constexpr std::string_view name = "Offset";
    static constexpr auto fields = std::tuple{field<&m::WatermarkOffset::x>("x"), field<&m::WatermarkOffset::y>("y")};
};
template <>
struct Record<m::SingleTile> {
    static constexpr std::string_view name = "Single";
    static constexpr auto fields = std::tuple{};
};
template <>
struct Record<m::WatermarkTile> {
    static constexpr std::string_view name = "Tile";
    static constexpr auto fields = std::tuple{
        field<&m::WatermarkTile::horizontalGap>("horizontal_gap"),
        field<&m::WatermarkTile::verticalGap>("vertical_gap"),
    };
};
template <>
struct Variant<m::WatermarkTilingJson> {
    static constexpr std::string_view name = "Tiling";
    static constexpr std::array<std::string_view, 2> names{"Single", "Tile"};
};
template <>
struct Record<m::WatermarkLayerJson> {
    static constexpr std::string_view name = "WatermarkLayer";
    static constexpr auto fields = std::tuple{
        field<&m::WatermarkLayerJson::source>("source"),     field<&m::WatermarkLayerJson::opacity>("opacity"),
        field<&m::WatermarkLayerJson::scale>("scale"),       field<&m::WatermarkLayerJson::position>("position"),
        field<&m::WatermarkLayerJson::offset>("offset"),     field<&m::WatermarkLayerJson::tiling>("tiling"),
    };
};
template <>
struct Record<m::ExportProfileJson> {
    static constexpr std::string_view name = "ExportProfile";
    static constexpr auto fields = std::tuple{
        field<&m::ExportProfileJson::name>("name"),
        field<&m::ExportProfileJson::format>("format"),
        field<&m::ExportProfileJson::quality>("quality"),
        field<&m::ExportProfileJson::filename_template>("filename_template"),
        field<&m::ExportProfileJson::collision_policy>("collision_policy"),
        field<&m::ExportProfileJson::watermark_layers>("watermark_layers"),
    };
};
template <>
struct Record<m::ResizedExportProfileJson> {
    static constexpr std::string_view name = "ExportProfile";
    static constexpr auto fields = std::tuple{
        field<&m::ResizedExportProfileJson::name>("name"),
        field<&m::ResizedExportProfileJson::format>("format"),
        field<&m::ResizedExportProfileJson::quality>("quality"),
        field<&m::ResizedExportProfileJson::filename_template>("filename_template"),
        field<&m::ResizedExportProfileJson::collision_policy>("collision_policy"),
        field<&m::ResizedExportProfileJson::resize>("resize"),
        field<&m::ResizedExportProfileJson::watermark_layers>("watermark_layers"),
    };
};

// A metadata format that must be there when written: an original source without one cannot be sent.
struct RequiredFormat : Codec<std::optional<m::MetadataFormat>> {
    // Writes the name of a format that is set. Without one it writes nothing and leaves a message
    // in the output, which PublishRequest::encodeJson hands on as its error. The ok() test keeps
    // an earlier error from being replaced by this one.
    static void write(TextOut& o, const std::optional<m::MetadataFormat>& v) {
        if (!v) {
            if (o.ok()) o.error = "an original source needs a metadata format";
            return;
        }
        Codec<m::MetadataFormat>::write(o, *v);
    }
};

template <>
struct Record<m::Explanation> {
    static constexpr std::string_view name = "Explanation";
    static constexpr auto fields = std::tuple{field<&m::Explanation::summary>("summary")};
};
template <>
struct Record<m::OriginalMetadata> {
    static constexpr std::string_view name = "Metadata";
    static constexpr auto fields = std::tuple{
        field_as<&m::OriginalMetadata::format, RequiredFormat>("format"),
        field<&m::OriginalMetadata::content>("content"),
    };
};
template <>
struct Record<m::RenderedSourceJson> {
    static constexpr std::string_view name = "Rendered";
    static constexpr auto fields = std::tuple{
        field<&m::RenderedSourceJson::artifact_path>("artifact_path"),
        field<&m::RenderedSourceJson::explanation>("explanation"),
    };
};
template <>
struct Record<m::OriginalSourceJson> {
    static constexpr std::string_view name = "Original";
    static constexpr auto fields = std::tuple{
        field<&m::OriginalSourceJson::asset_path>("asset_path"),
        field<&m::OriginalSourceJson::metadata>("metadata"),
        field<&m::OriginalSourceJson::explanation>("explanation"),
    };
};
template <>
struct Variant<m::PublishSourceJson> {
    static constexpr std::string_view name = "PublishSource";
    static constexpr std::array<std::string_view, 2> names{"Rendered", "Original"};
};
template <>
struct Record<m::NoAlbum> {
    static constexpr std::string_view name = "None";
    static constexpr auto fields = std::tuple{};
};
template <>
struct Record<m::CreateNewAlbum> {
    static constexpr std::string_view name = "CreateNew";
    static constexpr auto fields = std::tuple{field<&m::CreateNewAlbum::title>("title")};
};
template <>
struct Record<m::ExistingAlbum> {
    static constexpr std::string_view name = "Existing";
    static constexpr auto fields = std::tuple{field<&m::ExistingAlbum::albumId>("album_id")};
};
template <>
struct Variant<m::AlbumIntent> {
    static constexpr std::string_view name = "AlbumIntent";
    // In the order of the AlbumIntent alternatives: no album, a new one by title, an existing one
    // by id.
    static constexpr std::array<std::string_view, 3> names{"None", "CreateNew", "Existing"};
};
template <>
struct Record<m::PublishItemJson> {
    static constexpr std::string_view name = "PublishItem";
    static constexpr auto fields = std::tuple{
        field<&m::PublishItemJson::image_id>("image_id"),
        field<&m::PublishItemJson::source>("source"),
        field<&m::PublishItemJson::idempotency_key>("idempotency_key"),
    };
};
template <>
struct Record<m::PublishRequestJson> {
    static constexpr std::string_view name = "PublishRequest";
    static constexpr auto fields = std::tuple{
        field<&m::PublishRequestJson::items>("items"),
        field<&m::PublishRequestJson::album>("album"),
    };
};

}  // namespace corlith::json

namespace corlith::models {

namespace {

template <class E, std::size_t N>
QString nameOf(const std::array<std::string_view, N>& names, E v) {
    // A value outside the table gives a null text instead of reading past the end. A negative
    // value is covered too, as the cast to size_t makes it larger than any N.
    const auto i = static_cast<std::size_t>(v);
    return i < N ? QString::fromLatin1(names[i].data(), static_cast<qsizetype>(names[i].size())) : QString();
}

// Both tables are indexed by the value of CatalogSortField, and catalogSortFieldFromWire turns an
// index back into the enumerator, so a change of order here changes what a stored or sent text
// means.
constexpr std::array<std::string_view, 4> kSortWire{"capture_time", "import_time", "file_name", "modified_time"};
constexpr std::array<std::string_view, 4> kSortLabels{"Capture Time", "Import Time", "File Name", "Modified Time"};

// Joins type and value with a dot, such as "EditorTool.crop". For a value outside its table the
// name is empty and the text ends in the dot.
QString debugName(std::string_view type, QString value) {
    return QString::fromLatin1(type.data(), static_cast<qsizetype>(type.size())) + QLatin1Char('.') + value;
}

}  // namespace

QString wireText(CatalogSortField f) { return nameOf(kSortWire, f); }
QString label(CatalogSortField f) { return nameOf(kSortLabels, f); }

// The reverse of wireText(CatalogSortField): "file_name" is found at index 2 and gives the
// enumerator with value 2. The match is exact, including case; any other text, an empty one too,
// falls back to the capture time without telling the caller.
CatalogSortField catalogSortFieldFromWire(QStringView text) {
    for (std::size_t i = 0; i < kSortWire.size(); ++i)
        if (text == QLatin1String(kSortWire[i].data(), static_cast<qsizetype>(kSortWire[i].size())))
            return static_cast<CatalogSortField>(i);
    return CatalogSortField::captureTime;
}

QString wireText(ExportProfileFormat f) { return nameOf(json::Enum<ExportProfileFormat>::names, f); }
QString wireText(ExportCollisionPolicy p) { return nameOf(json::Enum<ExportCollisionPolicy>::names, p); }
QString wireText(WatermarkAnchor a) { return nameOf(json::Enum<WatermarkAnchor>::names, a); }
QString wireText(MetadataFormat f) { return nameOf(json::Enum<MetadataFormat>::names, f); }

// The debugText tables spell the enumerators in lower camel case, unlike the wire names
// ("autoRename" against "AutoRename"), so these texts cannot stand in for wireText. Each table
// follows the value order of its enum.
QString debugText(EditorTool v) {
    return debugName("EditorTool", nameOf(std::array<std::string_view, 3>{"pointer", "crop", "aiSelect"}, v));
}
QString debugText(ModuleType v) {
    return debugName("ModuleType", nameOf(std::array<std::string_view, 2>{"library", "develop"}, v));
}
QString debugText(CurveChannel v) {
    return debugName("CurveChannel", nameOf(std::array<std::string_view, 4>{"rgb", "red", "green", "blue"}, v));
}
QString debugText(CatalogSortField v) {
    return debugName("CatalogSortField",
                     nameOf(std::array<std::string_view, 4>{"captureTime", "importTime", "fileName", "modifiedTime"}, v));
}
QString debugText(ExportProfileFormat v) {
    return debugName("ExportProfileFormat", nameOf(std::array<std::string_view, 4>{"jpeg", "png", "tiff", "webp"}, v));
}
QString debugText(ExportCollisionPolicy v) {
    return debugName("ExportCollisionPolicy",
                     nameOf(std::array<std::string_view, 3>{"overwrite", "skip", "autoRename"}, v));
}
QString debugText(WatermarkAnchor v) {
    return debugName("WatermarkAnchor",
                     nameOf(std::array<std::string_view, 7>{"topLeft", "topCenter", "topRight", "center", "bottomLeft",
                                                            "bottomCenter", "bottomRight"},
                            v));
}
QString debugText(MetadataFormat v) {
    return debugName("MetadataFormat", nameOf(std::array<std::string_view, 1>{"xmp"}, v));
}

// Reads the list, then gives the entries without a valid timestamp the current time. An error in
// the text is returned as it is, with no partial list.
Outcome<std::vector<HistoryEntry>> readHistoryEntries(std::string_view text) {
    auto rows = codecs::readText<std::vector<HistoryEntry>>(text);
    if (!rows) return rows;
    // Starts invalid, which marks the clock as not read yet. It is read once, at the first entry
    // that needs it, so the filled-in entries share one time and a list with good timestamps never
    // asks for it.
    QDateTime now;
    for (HistoryEntry& row : *rows) {
        if (row.timestamp.isValid()) continue;
        if (!now.isValid()) now = QDateTime::currentDateTime();
        row.timestamp = now;
    }
    return rows;
}

Outcome<std::vector<CatalogEntry>> readCatalogEntries(std::string_view text) {
    return codecs::readText<std::vector<CatalogEntry>>(text);
}

Outcome<std::vector<CatalogGroup>> readCatalogGroups(std::string_view text) {
    return codecs::readText<std::vector<CatalogGroup>>(text);
}

// writeText answers a failed write with an empty text, so the caller gets no reason for it.
QString PresetSummary::toJson() const { return codecs::writeText(*this); }

Outcome<PresetSummary> readPresetSummary(std::string_view text) { return codecs::readText<PresetSummary>(text); }

Outcome<std::vector<PresetSummary>> readPresetSummaries(std::string_view text) {
    return codecs::readText<std::vector<PresetSummary>>(text);
}

// Works in two steps to tell two failures apart: text that is not JSON returns the parser's own
// message, while JSON of another shape returns one fixed message. Signed out gives a
// default-constructed AccountState; signed in sets the flag and copies the account id and the
// expiry.
Outcome<AccountState> parseAccountState(std::string_view text) {
    auto tree = json::parse(text);
    if (!tree) return std::unexpected(QString::fromStdString(tree.error()));
    auto state = json::read_tree<AccountStateJson>(std::move(*tree));
    if (!state) return std::unexpected(QStringLiteral("Unrecognized AccountState JSON"));
    AccountState out;
    if (const auto* in = std::get_if<SignedInJson>(&*state)) {
        out.signedIn = true;
        out.accountId = in->account_id;
        out.accessTokenExpiresAt = in->access_token_expires_at;
    }
    return out;
}

Outcome<DriveFolder> readDriveFolder(std::string_view text) { return codecs::readText<DriveFolder>(text); }

Outcome<DriveFolderList> parseDriveFolderList(std::string_view text) {
    auto folders = codecs::readText<std::vector<DriveFolder>>(text);
    // The error is wrapped anew because the list's Outcome has another value type than the
    // vector's.
    if (!folders) return std::unexpected(folders.error());
    return DriveFolderList{std::move(*folders)};
}

// The DTO counters are unsigned 64-bit and the UI's are signed. Values up to 9223372036854775807
// pass unchanged; 9223372036854775808 and above give that maximum, where a plain cast would turn
// them negative.
std::int64_t saturatingInt64(std::uint64_t v) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return v > kMax ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(v);
}

// Copies the job's state field by field; the id and the two counters go through saturatingInt64,
// so none of them can turn negative.
JobProgressInfo JobProgressInfo::fromDto(const JobStateDto& dto) {
    JobProgressInfo j;
    j.jobId = saturatingInt64(dto.jobId());
    j.kind = dto.kind();
    j.status = dto.state();
    j.completed = saturatingInt64(dto.completed());
    j.total = saturatingInt64(dto.total());
    j.progress = dto.progress();
    j.message = dto.message();
    j.attempts = dto.attempts();
    j.retryable = dto.retryable();
    j.itemErrors = dto.itemErrors();
    return j;
}

// Compares the exact lower-case status texts. Any other status, an unknown or empty one included,
// counts as still running.
bool JobProgressInfo::isTerminal() const {
    return status == QLatin1String("cancelled") || status == QLatin1String("completed") ||
           status == QLatin1String("failed");
}

ImportSummary ImportSummary::fromDto(const ImportSummaryDto& dto) {
    // Filled by position: four of the six values are 64-bit counts, so a changed member order in
    // ImportSummary would mix them up without a compile error.
    return {saturatingInt64(dto.imported()), saturatingInt64(dto.skipped()), saturatingInt64(dto.failed()),
            dto.cancelled(), saturatingInt64(dto.cataloged()), dto.verifiedFromDestination()};
}

// Translates the layers first, then picks the record with or without "resize". A write that fails
// gives an empty text, as writeText does.
QString ExportProfile::encodeJson() const {
    std::vector<WatermarkLayerJson> layers;
    layers.reserve(watermarkLayers.size());
    for (const WatermarkLayer& l : watermarkLayers) {
        // A layer without a tile setting is written as the "Single" tiling rather than leaving the
        // member out.
        WatermarkTilingJson tiling = SingleTile{};
        if (l.tile) tiling = *l.tile;
        WatermarkSourceJson source = l.source;
        // An image path takes precedence over the layer's text. Its ending alone picks the kind,
        // whatever the case: "Logo.SVG" is written as Svg, "logo.svg.png" as Raster. The file
        // itself is not opened.
        if (l.imagePath) {
            if (l.imagePath->endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) source = WatermarkSvgJson{*l.imagePath};
            else source = WatermarkRasterJson{*l.imagePath};
        }
        layers.push_back({std::move(source), l.opacity, l.scale, l.position, l.offset, tiling});
    }
    // Tests whether a resize is set, not its size. Only one of the two returns runs, so moving the
    // layers in both is fine.
    if (resizeLongEdge)
        return codecs::writeText(ResizedExportProfileJson{name, format, quality, filenameTemplate, collisionPolicy,
                                                          ResizeLongEdgeJson{*resizeLongEdge}, std::move(layers)});
    return codecs::writeText(ExportProfileJson{name, format, quality, filenameTemplate, collisionPolicy, std::move(layers)});
}

// Calls json::append_text itself rather than writeText, because writeText drops the error and the
// caller needs the reason, such as an original source without a metadata format.
Outcome<QString> PublishRequest::encodeJson() const {
    PublishRequestJson out;
    out.album = album;
    for (const PublishItem& item : items) {
        PublishItemJson j;
        j.image_id = item.imageId;
        j.idempotency_key = item.idempotencyKey;
        if (const auto* r = std::get_if<RenderedSource>(&item.source))
            j.source = RenderedSourceJson{r->artifactPath, {r->summary}};
        else if (const auto* o = std::get_if<OriginalSource>(&item.source))
            j.source = OriginalSourceJson{o->assetPath, {o->metadataFormat, o->content}, {o->summary}};
        out.items.push_back(std::move(j));
    }
    std::string text;
    if (auto r = json::append_text(text, out); !r) return std::unexpected(QString::fromStdString(r.error()));
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The same path, fingerprint and account give the same key: "/p/a.jpg", "f1" and "u7" give
// "/p/a.jpg::f1::u7". Changing the order or the separator would give an unchanged picture a new
// key.
QString deriveIdempotencyKey(const QString& sourcePath, const QString& fingerprint, const QString& accountId) {
    return sourcePath + QStringLiteral("::") + fingerprint + QStringLiteral("::") + accountId;
}

// The null image never matches a positive size, so this form gets a fresh buffer.
QImage maskOverlayImage(const QByteArray& mask, int width, int height, bool inverted) {
    return maskOverlayImage(mask, width, height, inverted, QImage());
}

// Draws the mask as white with the mask value as its opacity, into the caller's image when that
// can be reused. An empty mask, a size that is not positive or a failed allocation gives a null
// image.
QImage maskOverlayImage(const QByteArray& mask, int width, int height, bool inverted, QImage into) {
    if (mask.isEmpty() || width <= 0 || height <= 0) return {};
    // The buffer is reused only if size and format match and no one else shares its pixels;
    // writing to a shared one would first copy it whole. A caller has to move its image in:
    // passing a copy keeps the pixels shared and leads to a new allocation.
    QImage img = into.size() == QSize(width, height) && into.format() == QImage::Format_ARGB32_Premultiplied &&
                         into.isDetached()
                     ? std::move(into)
                     : QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    if (img.isNull()) return {};
    const auto* in = reinterpret_cast<const std::uint8_t*>(mask.constData());
    // The mask may be shorter or longer than the picture; bytes past width times height are
    // ignored. One factor is widened first so that the product does not overflow int.
    const qsizetype n = std::min<qsizetype>(mask.size(), qsizetype(width) * height);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        const qsizetype start = qsizetype(y) * width;
        // How many pixels of this row the mask covers. With width 4, height 3 and 6 bytes, row 0
        // gets 4, row 1 gets 6 - 4 = 2, and row 2 gets 6 - 8 = -2, clamped to 0.
        const int cols = static_cast<int>(std::clamp<qsizetype>(n - start, 0, width));
        for (int x = 0; x < cols; ++x) {
            // Inverting affects covered pixels only; those past the mask's end stay transparent
            // either way.
            const std::uint32_t a = inverted ? 255u - in[start + x] : in[start + x];
            // Premultiplied white has its colour channels equal to its alpha, so one value fills
            // all four bytes: 128 gives 0x80808080, and an inverted 200 gives 55, 0x37373737.
            row[x] = (a << 24) | (a << 16) | (a << 8) | a;
        }
        // Only what the mask does not reach is cleared: a second pass over a large image costs.
        std::fill(row + cols, row + width, QRgb(0));
    }
    return img;
}

// Builds the overlay on first use and keeps it in the layer. A kept image is returned before
// bytes, size or inverted are looked at, so code that changes those must also reset image. A
// failure is not remembered; the next call tries again.
std::optional<QImage> MaskLayer::ensureImage() {
    if (image) return image;
    if (!bytes || bytes->isEmpty() || width <= 0 || height <= 0) return std::nullopt;
    QImage made = maskOverlayImage(*bytes, width, height, inverted);
    if (made.isNull()) return std::nullopt;
    image = std::move(made);
    // The returned QImage shares its pixels with the kept one, so while both exist it does not
    // qualify as a buffer for maskOverlayImage to reuse.
    return image;
}

}  // namespace corlith::models
