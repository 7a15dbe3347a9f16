// The file dialogs the screens use: an interface of four asynchronous choices, each yielding a path
// or nothing (cancelled), and its implementation over Qt's file dialogs.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "async/future.hpp"

class QWidget;

namespace corlith::services {

using PathChoice = async::Future<std::optional<QString>>;

class DialogService {
public:
    virtual ~DialogService() = default;
    virtual PathChoice pickOpenImagePath() = 0;
    virtual PathChoice pickImportDirectory() = 0;
    virtual PathChoice pickExportDirectory() = 0;
    virtual PathChoice pickExportPath(const QString& suggestedName) = 0;
    // An image file to draw as a watermark; the open-image choice unless a service has its own.
    virtual PathChoice pickWatermarkImagePath() { return pickOpenImagePath(); }
};

// Window-modal dialogs over the application's active window, started and completed on the UI
// thread. Each starts in the folder last chosen for its kind (the open and import dialogs share
// one, the export folder and the save dialog the other), kept in the program's settings, else in
// the user's Pictures folder.
class SystemDialogService final : public DialogService {
public:
    // Where a dialog starts when nothing was chosen in it yet: the user's Pictures folder when it
    // exists, else the home folder.
    static QString defaultFolder();

    // The extensions the open dialog admits.
    static const QStringList& openImageExtensions();
    // Its name filter: every extension in lower and upper case, since the dialogs of some desktops
    // match patterns case-sensitively and camera files are usually named in capitals.
    static QString openImageFilter();

    PathChoice pickOpenImagePath() override;
    PathChoice pickImportDirectory() override;
    PathChoice pickExportDirectory() override;
    PathChoice pickExportPath(const QString& suggestedName) override;
    PathChoice pickWatermarkImagePath() override;
};

}  // namespace corlith::services
