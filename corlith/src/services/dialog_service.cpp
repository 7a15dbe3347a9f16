#include "services/dialog_service.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QTimer>

namespace corlith::services {

namespace {

QFileDialog* makeDialog(const QString& title) {
    auto* d = new QFileDialog(QApplication::activeWindow(), title);
    d->setObjectName(QStringLiteral("corlith_file_dialog"));
    d->setAttribute(Qt::WA_DeleteOnClose);
    return d;
}

PathChoice run(QFileDialog* d) {
    async::Promise<std::optional<QString>> choice;
    auto future = choice.future();
    QObject::connect(d, &QFileDialog::finished, d, [d, choice](int result) {
        std::optional<QString> path;
        if (result == QDialog::Accepted) {
            const QStringList files = d->selectedFiles();
            if (!files.isEmpty() && !files.first().isEmpty()) path = files.first();
        }
        // Completed from the event loop, not from inside the closing dialog's signal.
        QTimer::singleShot(0, [choice, path] { choice.set(path); });
    });
    d->open();
    return future;
}

PathChoice pickFolder(const QString& title) {
    QFileDialog* d = makeDialog(title);
    d->setFileMode(QFileDialog::Directory);
    d->setOption(QFileDialog::ShowDirsOnly);
    return run(d);
}

}  // namespace

const QStringList& SystemDialogService::openImageExtensions() {
    static const QStringList extensions{"jpg", "jpeg", "png", "tif", "tiff", "cr2", "cr3", "nef",
                                        "arw", "dng",  "orf", "rw2", "pef", "raf",  "srw"};
    return extensions;
}

QString SystemDialogService::openImageFilter() {
    QStringList patterns;
    for (const QString& e : openImageExtensions()) patterns << QStringLiteral("*.") + e;
    for (const QString& e : openImageExtensions()) patterns << QStringLiteral("*.") + e.toUpper();
    return QStringLiteral("Images (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

PathChoice SystemDialogService::pickOpenImagePath() {
    QFileDialog* d = makeDialog(QStringLiteral("Open Image"));
    d->setFileMode(QFileDialog::ExistingFile);
    d->setNameFilter(openImageFilter());
    return run(d);
}

PathChoice SystemDialogService::pickImportDirectory() { return pickFolder(QStringLiteral("Import Folder")); }

PathChoice SystemDialogService::pickExportDirectory() { return pickFolder(QStringLiteral("Choose Export Folder")); }

PathChoice SystemDialogService::pickExportPath(const QString& suggestedName) {
    QFileDialog* d = makeDialog(QStringLiteral("Save Exported Image"));
    d->setAcceptMode(QFileDialog::AcceptSave);
    d->setFileMode(QFileDialog::AnyFile);
    d->selectFile(suggestedName);
    return run(d);
}

}  // namespace corlith::services
