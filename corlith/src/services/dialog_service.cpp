/*
 * Shows the file and folder dialogs without blocking and hands each choice back as a future. A
 * pick method has makeDialog create the dialog in its starting folder, sets the mode and filter,
 * and passes it to run, which opens it and completes the future when it finishes. An accepted
 * choice is also stored as the next starting folder of its kind, while a cancelled dialog gives an
 * empty result.
 */
#include "services/dialog_service.hpp"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

namespace corlith::services {

namespace {

// Where a dialog starts: the folder last chosen for its kind of file, else the user's Pictures
// folder, else the home folder; never the program's working folder. The open and import dialogs
// share one memory (where the photos are), the export ones the other (where they go).
enum class Place { photos, exports };

QString settingsKey(Place place) {
    return place == Place::photos ? QStringLiteral("dialogs/lastPhotoFolder") : QStringLiteral("dialogs/lastExportFolder");
}

QString startFolder(Place place) {
    const QString last = QSettings().value(settingsKey(place)).toString();
    // The remembered folder may have been deleted or be on an unplugged drive, so it counts only
    // while it is still a folder.
    if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
    return SystemDialogService::defaultFolder();
}

QFileDialog* makeDialog(const QString& title, Place place) {
    auto* d = new QFileDialog(QApplication::activeWindow(), title, startFolder(place));
    d->setObjectName(QStringLiteral("corlith_file_dialog"));
    // The dialog deletes itself once closed, so no caller may keep the pointer after run has
    // opened it.
    d->setAttribute(Qt::WA_DeleteOnClose);
    return d;
}

PathChoice run(QFileDialog* d, Place place) {
    async::Promise<std::optional<QString>> choice;
    auto future = choice.future();
    // The handler keeps its own copy of the promise, because run returns while the dialog is still
    // open. The finished signal comes for a cancel too, so the future completes either way.
    QObject::connect(d, &QFileDialog::finished, d, [d, choice, place](int result) {
        std::optional<QString> path;
        if (result == QDialog::Accepted) {
            const QStringList files = d->selectedFiles();
            if (!files.isEmpty() && !files.first().isEmpty()) path = files.first();
        }
        if (path) {
            const QFileInfo chosen(*path);
            // A picked folder is stored itself, a file by its folder: /photos/trip/a.jpg leaves
            // /photos/trip. A save name that does not exist yet is treated as a file.
            QSettings().setValue(settingsKey(place), chosen.isDir() ? chosen.absoluteFilePath() : chosen.absolutePath());
        }
        // Completed from the event loop, not from inside the closing dialog's signal.
        QTimer::singleShot(0, [choice, path] { choice.set(path); });
    });
    // Returns at once, so the handler has to be connected before it.
    d->open();
    return future;
}

PathChoice pickFolder(const QString& title, Place place) {
    QFileDialog* d = makeDialog(title, place);
    d->setFileMode(QFileDialog::Directory);
    d->setOption(QFileDialog::ShowDirsOnly);
    return run(d, place);
}

}  // namespace

QString SystemDialogService::defaultFolder() {
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir()) return pictures;
    return QDir::homePath();
}

// Lower case and without the dot, as openImageFilter adds the dot and the upper-case forms. The
// list is built once and the reference stays valid.
const QStringList& SystemDialogService::openImageExtensions() {
    static const QStringList extensions{"jpg", "jpeg", "png", "tif", "tiff", "cr2", "cr3", "nef",
                                        "arw", "dng",  "orf", "rw2", "pef", "raf",  "srw"};
    return extensions;
}

QString SystemDialogService::openImageFilter() {
    QStringList patterns;
    for (const QString& e : openImageExtensions()) patterns << QStringLiteral("*.") + e;
    // Name patterns can be case-sensitive, so jpg yields both *.jpg and *.JPG; the 15 extensions
    // make 30 patterns.
    for (const QString& e : openImageExtensions()) patterns << QStringLiteral("*.") + e.toUpper();
    return QStringLiteral("Images (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

PathChoice SystemDialogService::pickOpenImagePath() {
    QFileDialog* d = makeDialog(QStringLiteral("Open Image"), Place::photos);
    d->setFileMode(QFileDialog::ExistingFile);
    d->setNameFilter(openImageFilter());
    return run(d, Place::photos);
}

PathChoice SystemDialogService::pickImportDirectory() {
    return pickFolder(QStringLiteral("Import Folder"), Place::photos);
}

PathChoice SystemDialogService::pickExportDirectory() {
    return pickFolder(QStringLiteral("Choose Export Folder"), Place::exports);
}

PathChoice SystemDialogService::pickExportPath(const QString& suggestedName) {
    QFileDialog* d = makeDialog(QStringLiteral("Save Exported Image"), Place::exports);
    d->setAcceptMode(QFileDialog::AcceptSave);
    // Lets the user type a name that does not exist yet, which ExistingFile would refuse.
    d->setFileMode(QFileDialog::AnyFile);
    d->selectFile(suggestedName);
    return run(d, Place::exports);
}

// Has its own filter, with webp and svg but no raw formats. It shares the photo folder memory, so
// a choice here also moves where the open and import dialogs start.
PathChoice SystemDialogService::pickWatermarkImagePath() {
    QFileDialog* d = makeDialog(QStringLiteral("Choose Watermark Image"), Place::photos);
    d->setFileMode(QFileDialog::ExistingFile);
    d->setNameFilter(QStringLiteral("Images (*.png *.jpg *.jpeg *.webp *.svg *.PNG *.JPG *.JPEG *.WEBP *.SVG)"));
    return run(d, Place::photos);
}

}  // namespace corlith::services
