// The UI's own records: what the state objects hold and the screens show, the readers of the JSON
// texts the core answers, the writers of the texts the UI sends for an export profile and a publish
// request, and the enumerations with their labels and wire texts. Each JSON form is declared once,
// as a table of members, in ui_records.cpp. Readers fail with the reader's message when the text is
// not JSON or a member has another type than its form allows; they never invent a record.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "models/api_records.hpp"
#include "models/outcome.hpp"
#include "models/params.hpp"

namespace corlith::models {

// ---- enumerations ----

enum class EditorTool { pointer, crop, aiSelect };
enum class ModuleType { library, develop };
enum class CatalogSortField { captureTime, importTime, fileName, modifiedTime };
enum class ExportProfileFormat { jpeg, png, tiff, webp };
enum class ExportCollisionPolicy { overwrite, skip, autoRename };
enum class WatermarkAnchor { topLeft, topCenter, topRight, center, bottomLeft, bottomCenter, bottomRight };
enum class MetadataFormat { xmp };

QString wireText(CatalogSortField f);  // "capture_time", "import_time", "file_name", "modified_time"
QString label(CatalogSortField f);     // "Capture Time", "Import Time", "File Name", "Modified Time"
// The first field whose wire text equals the text (case-sensitive); captureTime when none does.
CatalogSortField catalogSortFieldFromWire(QStringView text);
QString wireText(ExportProfileFormat f);    // "Jpeg", "Png", "Tiff", "Webp"
QString wireText(ExportCollisionPolicy p);  // "Overwrite", "Skip", "AutoRename"
QString wireText(WatermarkAnchor a);        // "TopLeft", ... "BottomRight"
QString wireText(MetadataFormat f);         // "Xmp"

// The debugging form of a value: the type name, a point and the value name ("EditorTool.aiSelect").
QString debugText(EditorTool v);
QString debugText(ModuleType v);
QString debugText(CurveChannel v);
QString debugText(CatalogSortField v);
QString debugText(ExportProfileFormat v);
QString debugText(ExportCollisionPolicy v);
QString debugText(WatermarkAnchor v);
QString debugText(MetadataFormat v);

// ---- records read from the core's answers ----

// One row of the edit history. `timestamp` is the moment the core gives (UTC); a row without a
// readable time carries the moment it was read.
struct HistoryEntry {
    QString label;
    QDateTime timestamp;
    QString commandId;
};
Outcome<std::vector<HistoryEntry>> readHistoryEntries(std::string_view json);

struct CatalogMetadata {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// One catalog row. `imageId` is the catalog's id in decimal, not an open image's "img_N".
struct CatalogEntry {
    QString imageId = QStringLiteral("null");
    QString fileName;
    QString filePath;
    CatalogMetadata metadata;
    std::int64_t captureTime = 0;  // Unix seconds
    bool captureTimeFallback = false;
};
Outcome<std::vector<CatalogEntry>> readCatalogEntries(std::string_view json);

// One stack. `expanded` is changed in place by EditorState::setStackState.
struct CatalogGroup {
    QString groupId = QStringLiteral("null");
    QString primaryImageId = QStringLiteral("null");
    std::vector<QString> memberImageIds;
    bool expanded = false;
};
Outcome<std::vector<CatalogGroup>> readCatalogGroups(std::string_view json);

struct PresetSummary {
    std::int64_t presetId = 0;
    QString name = QStringLiteral("Untitled");
    QString category = QStringLiteral("User");
    std::int64_t createdAt = 0;
    // {"preset_id", "name", "category", "created_at"}
    QString toJson() const;
};
Outcome<PresetSummary> readPresetSummary(std::string_view json);
Outcome<std::vector<PresetSummary>> readPresetSummaries(std::string_view json);

// A look shipped with the UI: applied with EditorState::adjustTone, previewed while hovered.
struct BuiltInPreset {
    QString id;
    QString name;
    QString category;
    QString description;
    ParamValues settings;
};

struct AccountState {
    bool signedIn = false;
    std::optional<QString> accountId;
    std::optional<std::int64_t> accessTokenExpiresAt;
    static AccountState signedOut() { return {}; }
    bool operator==(const AccountState&) const = default;
};
// "SignedOut", or {"SignedIn": {"account_id", "access_token_expires_at", "needs_refresh"}}; JSON of
// any other shape fails with "Unrecognized AccountState JSON".
Outcome<AccountState> parseAccountState(std::string_view json);

struct DriveFolder {
    QString id;
    QString name;
    std::optional<QString> parentId;
};
struct DriveFolderList {
    std::vector<DriveFolder> folders;
};
Outcome<DriveFolder> readDriveFolder(std::string_view json);
Outcome<DriveFolderList> parseDriveFolderList(std::string_view json);

// The UI's view of one core job. The 64-bit counts saturate at 2^63 - 1.
struct JobProgressInfo {
    std::int64_t jobId = 0;
    QString kind;
    QString status;
    std::int64_t completed = 0;
    std::int64_t total = 0;
    double progress = 0;
    std::optional<QString> message;
    std::uint32_t attempts = 0;
    bool retryable = false;
    ItemErrorList itemErrors;

    static JobProgressInfo fromDto(const JobStateDto& dto);
    // "cancelled", "completed" or "failed".
    bool isTerminal() const;
};

// An unsigned 64-bit value as a signed one: values above 2^63 - 1 become 2^63 - 1.
std::int64_t saturatingInt64(std::uint64_t v);

// ---- records written to the core ----

struct WatermarkText {
    QString text;
    double fontSize = 32.0;
};
struct WatermarkOffset {
    std::int32_t x = 12;
    std::int32_t y = 12;
};
struct WatermarkTile {
    std::int32_t horizontalGap = 8;
    std::int32_t verticalGap = 8;
};

// One text watermark: {"source": {"Text": {"text", "font_size"}}, "opacity", "scale", "position",
// "offset": {"x", "y"}, "tiling": "Single" or {"Tile": {"horizontal_gap", "vertical_gap"}}}.
struct WatermarkLayer {
    WatermarkText source;
    double opacity = 0.6;
    double scale = 0.15;
    WatermarkAnchor position = WatermarkAnchor::bottomRight;
    WatermarkOffset offset;
    std::optional<WatermarkTile> tile;  // none: a single watermark
    // An image file drawn in place of the text: {"Svg": {"path"}} for an .svg file, else
    // {"Raster": {"path"}}.
    std::optional<QString> imagePath;
};

// {"name", "format", "quality", "filename_template", "collision_policy", "watermark_layers"}; with a
// long edge, "resize": {"ByLongEdge": {"pixels"}} before the layers.
struct ExportProfile {
    QString name = QStringLiteral("Export");
    ExportProfileFormat format = ExportProfileFormat::png;
    std::int32_t quality = 95;
    QString filenameTemplate = QStringLiteral("{image_name}");
    ExportCollisionPolicy collisionPolicy = ExportCollisionPolicy::overwrite;
    std::vector<WatermarkLayer> watermarkLayers;
    std::optional<std::uint32_t> resizeLongEdge;  // none: the image's own size
    QString encodeJson() const;
};

struct RenderedSource {
    QString artifactPath;
    QString summary;  // the explanation shown to the user
};
struct OriginalSource {
    QString assetPath;
    std::optional<MetadataFormat> metadataFormat;  // required when written
    std::optional<QString> content;
    QString summary;
};
// {"Rendered": {"artifact_path", "explanation": {"summary"}}} or
// {"Original": {"asset_path", "metadata": {"format", "content"}, "explanation": {"summary"}}}.
using PublishSource = std::variant<RenderedSource, OriginalSource>;

struct NoAlbum {};
struct CreateNewAlbum {
    std::optional<QString> title;
};
struct ExistingAlbum {
    std::optional<QString> albumId;
};
// "None", {"CreateNew": {"title"}} or {"Existing": {"album_id"}}.
using AlbumIntent = std::variant<NoAlbum, CreateNewAlbum, ExistingAlbum>;

struct PublishItem {
    std::int64_t imageId = 0;  // the catalog's id
    PublishSource source;
    QString idempotencyKey;
};

// {"items": [{"image_id", "source", "idempotency_key"}], "album"}.
struct PublishRequest {
    std::vector<PublishItem> items;
    AlbumIntent album;
    // Fails for an original source without a metadata format.
    Outcome<QString> encodeJson() const;
};

// source path + "::" + fingerprint + "::" + account id.
QString deriveIdempotencyKey(const QString& sourcePath, const QString& fingerprint, const QString& accountId);

// ---- records used only inside the UI ----

// A crop in fractions of the image's own, unrotated frame, with its rotation and flips.
struct CropState {
    double x = 0;
    double y = 0;
    double width = 1;
    double height = 1;
    double degrees = 0;
    bool flipHorizontal = false;
    bool flipVertical = false;
    bool operator==(const CropState&) const = default;
};

// One local adjustment mask of the open image. `bytes` hold one byte per mask pixel, row by row
// (255: fully selected). `coreLayerId` names the core's layer that carries the eight values, when
// the core made one (its AI mask); the values then change the picture.
struct MaskLayer {
    QString id;
    QString label;
    bool inverted = false;
    int width = 0;
    int height = 0;
    SharedBytes bytes;
    std::optional<QImage> image;  // the overlay, built on demand
    double exposure = 0;
    double temperature = 0;
    double tint = 0;
    double saturation = 0;
    double clarity = 0;
    double sharpness = 0;
    double highlights = 0;
    double shadows = 0;
    std::optional<QString> coreLayerId;
    // A simple mask (the core's colour-and-position mask, or the local one when the core failed or
    // a newer selection overtook it) stood in for the AI model this kind asks for. Never set for a
    // clicked object, which no model makes.
    bool simpleMaskStoodIn = false;

    // The cached overlay, else a new one when the mask has bytes and a size (cached too), else none.
    std::optional<QImage> ensureImage();
    void invalidateImage() { image.reset(); }
};

// The overlay of a mask: white whose alpha is the mask byte (255 minus it when inverted), built
// directly as premultiplied ARGB (white at alpha a is a, a, a, a). A mask with fewer bytes than its
// size leaves the rest transparent. A null image for an empty mask or a zero size.
QImage maskOverlayImage(const QByteArray& mask, int width, int height, bool inverted);
// The same, written into `into` when it is an unshared image of that size and format (a kept
// buffer: no fresh memory to fault in), else into a new image.
QImage maskOverlayImage(const QByteArray& mask, int width, int height, bool inverted, QImage into);

// A volume offered as an import source.
struct ImportVolume {
    QString root;
    QString label;
    bool readOnly = false;
    static ImportVolume fromDto(const ImportVolumeDto& dto) { return {dto.root(), dto.label(), dto.readOnly()}; }
    bool operator==(const ImportVolume&) const = default;
};

// The result of one finished import run; the counts saturate at 2^63 - 1.
struct ImportSummary {
    std::int64_t imported = 0;
    std::int64_t skipped = 0;
    std::int64_t failed = 0;
    bool cancelled = false;
    std::int64_t cataloged = 0;
    bool verifiedFromDestination = false;  // the copies were read back from the destination's medium
    static ImportSummary fromDto(const ImportSummaryDto& dto);
};

}  // namespace corlith::models
