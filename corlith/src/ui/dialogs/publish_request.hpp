// What the publish dialog sends: the destination's names, the upload's source file, the album
// intent, the album-aware fingerprint and the request's JSON text, as pure functions of the
// dialog's choices (only the rendered artifact's lookup reads the disk).
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include "models/outcome.hpp"
#include "models/ui_records.hpp"

namespace corlith::ui::publish {

enum class Destination { photos, drive };
enum class SourceMode { rendered, original };
enum class AlbumChoice { none, createNew, existing };

QString providerText(Destination d);  // "GooglePhotos", "GoogleDrive"
QString displayName(Destination d);   // "Google Photos", "Google Drive"

// The first run of decimal digits in the text, as an integer; 0 without digits or text (and for a
// run too long for 64 bits).
std::int64_t parseImageId(const std::optional<QString>& idText);

// The file name up to its last "."; the whole name when it has no "." or only a leading one.
QString fileStem(const QString& fileName);

// The exported file of the entry in the export folder: <folder>/<stem>.jpg, .png, .tif or .webp,
// the first that exists; none without a folder, an entry or a stem.
std::optional<QString> renderedArtifactPath(const std::optional<QString>& exportFolder,
                                            const models::CatalogEntry* entry);

struct Choices {
    Destination destination = Destination::photos;
    SourceMode sourceMode = SourceMode::rendered;
    AlbumChoice albumChoice = AlbumChoice::none;
    QString albumTitle;                  // as typed
    QString albumId;                     // as typed
    std::optional<QString> driveFolderId;  // none: the root
};

models::AlbumIntent buildAlbumIntent(const Choices& c);
QString albumAwareFingerprint(const Choices& c);

// One item: the image id parsed from its text, the source at `sourcePath` (the empty text when
// none) and the idempotency key of the path, the fingerprint and the account id.
models::Outcome<QString> buildRequestJson(const Choices& c, const std::optional<QString>& imageIdText,
                                          const std::optional<QString>& sourcePath,
                                          const std::optional<QString>& accountId);

}  // namespace corlith::ui::publish
