// Shared by the library panels' tests: a window to show a panel in, a dialog service that answers
// what the test scripts, and finding the library's dialogs and transient messages.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidget>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "services/dialog_service.hpp"
#include "ui/kit/kit_assets.hpp"
#include "ui/kit/snack_bar.hpp"
#include "ui/kit/vornui_theme.hpp"
#include "ui/library/library_widgets.hpp"

namespace corlith::test {

// The rows of a tree as it shows them, top to bottom: a folded parent's children are not among them.
inline std::vector<QModelIndex> shownRows(const QTreeView& view) {
    std::vector<QModelIndex> out;
    for (QModelIndex i = view.model()->index(0, 0); i.isValid(); i = view.indexBelow(i)) out.push_back(i);
    return out;
}

// Answers each folder question with the next scripted path (none once they run out).
class ScriptedDialogs final : public services::DialogService {
public:
    std::deque<std::optional<QString>> folders;
    int asked = 0;
    services::PathChoice pickOpenImagePath() override { return next(); }
    services::PathChoice pickImportDirectory() override { return next(); }
    services::PathChoice pickExportDirectory() override { return next(); }
    services::PathChoice pickExportPath(const QString&) override { return next(); }

private:
    services::PathChoice next() {
        ++asked;
        std::optional<QString> path;
        if (!folders.empty()) {
            path = folders.front();
            folders.pop_front();
        }
        return services::PathChoice::ready(path);
    }
};

inline void installTheme() {
    static bool done = false;
    if (done) return;
    done = true;
    ui::loadKitFonts();
    ui::installAppTheme(*qApp, ui::buildVornuiTheme());
}

// A window of the sidebar's size holding one panel.
struct Stage {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    explicit Stage(QSize size = {300, 820}) {
        installTheme();
        window->resize(size);
        new QVBoxLayout(window.get());
        window->layout()->setContentsMargins(0, 0, 0, 0);
    }
    template <class P>
    P* hold(P* panel) {
        window->layout()->addWidget(panel);
        window->show();
        return panel;
    }
};

// The library dialog on show with this title, or null.
inline QDialog* dialogTitled(const QString& title) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->windowTitle() == title) return d;
    return nullptr;
}

inline QString dialogText(QDialog* d) {
    auto* l = d->findChild<QLabel*>("library_dialog_text");
    return l ? l->text() : QString();
}

inline QString snackText(QWidget* context) {
    auto* bar = ui::VornSnackBar::current(context);
    return bar ? bar->text() : QString();
}

}  // namespace corlith::test
