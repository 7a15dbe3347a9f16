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
};

// Window-modal dialogs over the application's active window, started and completed on the UI
// thread. Holds no state.
class SystemDialogService final : public DialogService {
public:
    // The extensions the open dialog admits.
    static const QStringList& openImageExtensions();
    // Its name filter: every extension in lower and upper case, since the dialogs of some desktops
    // match patterns case-sensitively and camera files are usually named in capitals.
    static QString openImageFilter();

    PathChoice pickOpenImagePath() override;
    PathChoice pickImportDirectory() override;
    PathChoice pickExportDirectory() override;
    PathChoice pickExportPath(const QString& suggestedName) override;
};

}  // namespace corlith::services
