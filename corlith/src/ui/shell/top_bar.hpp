// TopBarWidget: the strip across the top of the editor, 40 px with a border line along its bottom.
// On the left, import a folder into the catalog and open one image; centred, the Library and
// Develop tabs; on the right, undo, redo, close, export (a menu of JPEG, PNG and TIFF and the save
// dialog, which suggests the image's own name with the format's extension; "Batch Export…" for the
// catalog's selection or the open image), publish (the publish dialog for the catalog's selection or
// the open image's entry), quick rotate, quick flip and the crop tool. Every button's enabled state follows
// EditorState as it changes. The advertised shortcuts (Ctrl+O, Ctrl+Z, Ctrl+Y, Ctrl+Shift+Z) work
// anywhere in the window while no text field has focus.
#pragma once

#include <QWidget>

#include <functional>
#include <vector>

#include "models/ui_records.hpp"

namespace corlith::services {
class DialogService;
class EditorState;
}  // namespace corlith::services

namespace corlith::ui {

class VornIconButton;
class VornTabBar;

class TopBarWidget : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 40;

    TopBarWidget(services::EditorState& editor, services::DialogService& dialogs, QWidget* parent = nullptr);

    models::ModuleType module() const { return module_; }
    // Selects a module as a tab tap does: nothing when it is the current one.
    void setModule(models::ModuleType module);

    // The bar's actions, as its buttons and keys run them.
    void openImage();
    void importFolder();
    void exportImage();
    void publishImage();
    // The batch export dialog with the catalog's selected entries, else the open image's entry.
    void openBatchExport();
    void toggleCrop();

signals:
    void moduleChanged(models::ModuleType module);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VornIconButton* addButton(char32_t glyph, const QString& tooltip, const QString& key);
    void refresh();

    services::EditorState& editor_;
    services::DialogService& dialogs_;
    models::ModuleType module_ = models::ModuleType::library;
    VornTabBar* modules_;  // Library, then Develop
    VornIconButton* undo_;
    VornIconButton* redo_;
    VornIconButton* close_;
    VornIconButton* export_;
    VornIconButton* publish_;
    VornIconButton* rotate_;
    VornIconButton* flip_;
    VornIconButton* crop_;
};

}  // namespace corlith::ui
