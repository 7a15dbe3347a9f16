/*
 * Turns the publish dialog's choices into the JSON text of a request with a single item.
 * buildRequestJson ties the steps together: it parses the image id, picks the source record,
 * derives the idempotency key from the path, the fingerprint and the account id, and adds the
 * album intent. The fingerprint and the intent read the same choices with the same trimming, so a
 * new kind of destination or album has to be added to both.
 */
#include "ui/dialogs/publish_request.hpp"

#include <QFileInfo>

#include <limits>

namespace corlith::ui::publish {

QString providerText(Destination d) {
    return d == Destination::drive ? QStringLiteral("GoogleDrive") : QStringLiteral("GooglePhotos");
}

QString displayName(Destination d) {
    return d == Destination::drive ? QStringLiteral("Google Drive") : QStringLiteral("Google Photos");
}

std::int64_t parseImageId(const std::optional<QString>& idText) {
    if (!idText) return 0;
    const QString& s = *idText;
    // Skips to the first ASCII digit; the loop below then stops at the first character that is not
    // one, so "IMG_0042-7" gives 42.
    qsizetype i = 0;
    while (i < s.size() && !(s[i] >= u'0' && s[i] <= u'9')) ++i;
    std::int64_t value = 0;
    bool any = false;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
        const int digit = s[i].unicode() - u'0';
        // Tests before multiplying, because signed overflow is undefined. With value
        // 922337203685477580, a next digit of 7 still fits and gives exactly kMax, while 8 lowers
        // the limit to ...579 and returns 0.
        if (value > (kMax - digit) / 10) return 0;
        value = value * 10 + digit;
        any = true;
    }
    return any ? value : 0;
}

QString fileStem(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // Covers both -1 (no dot) and 0 (only a leading dot): ".hidden" stays whole, while "a.tar.gz"
    // becomes "a.tar".
    if (dot <= 0) return fileName;
    return fileName.left(dot);
}

std::optional<QString> renderedArtifactPath(const std::optional<QString>& exportFolder,
                                            const models::CatalogEntry* entry) {
    if (!exportFolder || !entry) return std::nullopt;
    const QString stem = fileStem(entry->fileName);
    if (stem.isEmpty()) return std::nullopt;
    // The order is the preference when several exports share a stem; isFile() passes over a
    // directory of that name.
    for (const char* ext : {"jpg", "png", "tif", "webp"}) {
        const QString path = *exportFolder + u'/' + stem + u'.' + QLatin1String(ext);
        if (QFileInfo(path).isFile()) return path;
    }
    return std::nullopt;
}

models::AlbumIntent buildAlbumIntent(const Choices& c) {
    // Drive looks at the folder alone, so album fields left over from a Photos choice have no
    // effect.
    if (c.destination == Destination::drive) {
        if (!c.driveFolderId) return models::NoAlbum{};
        return models::ExistingAlbum{*c.driveFolderId};
    }
    switch (c.albumChoice) {
        case AlbumChoice::none: return models::NoAlbum{};
        case AlbumChoice::createNew: return models::CreateNewAlbum{c.albumTitle.trimmed()};
        case AlbumChoice::existing: return models::ExistingAlbum{c.albumId.trimmed()};
    }
    return models::NoAlbum{};
}

QString albumAwareFingerprint(const Choices& c) {
    // The prefixes keep equal texts apart: "abc" as an album id gives "existing:abc", as a new
    // title "create:abc". The text feeds the idempotency key, so rewording a prefix changes the
    // key's input for the same choices.
    QString part;
    if (c.destination == Destination::drive) {
        part = c.driveFolderId ? QStringLiteral("drive:") + *c.driveFolderId : QStringLiteral("drive:root");
    } else {
        switch (c.albumChoice) {
            case AlbumChoice::existing: part = QStringLiteral("existing:") + c.albumId.trimmed(); break;
            case AlbumChoice::createNew: part = QStringLiteral("create:") + c.albumTitle.trimmed(); break;
            case AlbumChoice::none: part = QStringLiteral("none"); break;
        }
    }
    return QStringLiteral("ui-edit-settings-v1::") + part;
}

models::Outcome<QString> buildRequestJson(const Choices& c, const std::optional<QString>& imageIdText,
                                          const std::optional<QString>& sourcePath,
                                          const std::optional<QString>& accountId) {
    // A missing path does not stop the request; it goes on as an empty text, in the source as well
    // as in the key.
    const QString path = sourcePath.value_or(QString());
    models::PublishItem item;
    item.imageId = parseImageId(imageIdText);
    if (c.sourceMode == SourceMode::rendered) {
        item.source = models::RenderedSource{
            path, QStringLiteral("Rendered artifact: the exported file's pixels are baked in and no separate "
                                 "edit-metadata record is sent to Google Photos.")};
    } else {
        item.source = models::OriginalSource{
            path, models::MetadataFormat::xmp, std::nullopt,
            QStringLiteral("Original asset: the file is uploaded as-is; no separate edit-metadata record is sent "
                           "to Google Photos, which does not reproduce the app's adjustments.")};
    }
    item.idempotencyKey = models::deriveIdempotencyKey(path, albumAwareFingerprint(c), accountId.value_or(QString()));
    models::PublishRequest request;
    request.items.push_back(std::move(item));
    request.album = buildAlbumIntent(c);
    return request.encodeJson();
}

}  // namespace corlith::ui::publish
