/*
 * Builds the editor's top bar and turns its buttons, tabs and window shortcuts into calls on
 * EditorState and the dialogs. Opening, importing and single exports run as detached coroutines
 * that wait for a picker, then for the work, and report through a snack bar. They hold the bar
 * through a QPointer, because it may be destroyed while they wait, whereas the editor and dialog
 * service are plain references and must outlive them. Signals from the image state lead back to
 * refresh, which brings the buttons into line.
 */
#include "ui/shell/top_bar.hpp"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QShortcut>

#include "models/outcome.hpp"
#include "services/catalog_state.hpp"
#include "services/dialog_service.hpp"
#include "services/editor_state.hpp"
#include "ui/dialogs/publish_dialog.hpp"
#include "ui/dialogs/export_dialog.hpp"
#include "ui/kit/icon_button.hpp"
#include "ui/kit/kit_assets.hpp"
#include "ui/kit/menu.hpp"
#include "ui/kit/snack_bar.hpp"
#include "ui/kit/tab_bar.hpp"
#include "ui/kit/text_focus.hpp"
#include "ui/kit/vornui_theme.hpp"

namespace corlith::ui {

namespace {

// Skips the call when nothing would change, since refresh runs on three different signals.
void setEnabledIfChanged(QWidget* w, bool enabled) {
    if (w->isEnabled() != enabled) w->setEnabled(enabled);
}

using models::failureText;

// The open image's own name with the format's extension ("IMG_0001.CR2" as "jpg": "IMG_0001.jpg").
QString suggestedExportName(const services::EditorState& editor, const QString& format) {
    // The opened path stands in when the image has no file name, and an empty string when neither
    // is known.
    const QString name = editor.image().fileName().value_or(editor.image().openedPath().value_or(QString()));
    // Cuts at the last dot, so "a.b.CR2" keeps "a.b". A name such as ".jpg" leaves nothing, which
    // is when "export" is used.
    QString base = QFileInfo(name).completeBaseName();
    if (base.isEmpty()) base = QStringLiteral("export");
    return base + QLatin1Char('.') + format;
}

// The QPointer is passed by value so that it lives in the coroutine's frame and turns null if the
// bar is destroyed during a wait. It is therefore tested again after each co_await before it is
// used.
async::Future<void> runOpen(QPointer<TopBarWidget> bar, services::EditorState& editor, services::DialogService& dialogs) {
    auto picked = dialogs.pickOpenImagePath();
    const std::optional<QString> path = co_await std::move(picked);
    if (!path || !bar) co_return;
    auto opening = editor.image().openImage(*path);
    auto opened = co_await std::move(opening);
    // Success shows no message here; a failure is dropped if the bar has gone, as there is nowhere
    // left to show it.
    if (!opened && bar) VornSnackBar::show(bar, failureText(QStringLiteral("Failed to open image: "), opened.error()));
}

// Works like runOpen, but reports success as well as failure. A cancelled picker gives no folder
// and ends the run without a message.
async::Future<void> runImport(QPointer<TopBarWidget> bar, services::EditorState& editor,
                              services::DialogService& dialogs) {
    auto picked = dialogs.pickImportDirectory();
    const std::optional<QString> folder = co_await std::move(picked);
    if (!folder || !bar) co_return;
    auto importing = editor.catalog().importCatalogFolder(*folder);
    auto imported = co_await std::move(importing);
    if (!bar) co_return;
    VornSnackBar::show(bar, imported ? QStringLiteral("Imported from ") + *folder
                                     : failureText(QStringLiteral("Import failed: "), imported.error()));
}

// The export of the open image in the format chosen from the export menu.
async::Future<void> runExport(QPointer<TopBarWidget> bar, QString format, services::EditorState& editor,
                              services::DialogService& dialogs) {
    // The format serves both as the suggested file's extension and, further down, as the format
    // argument of exportImage.
    auto picked = dialogs.pickExportPath(suggestedExportName(editor, format));
    const std::optional<QString> path = co_await std::move(picked);
    if (!path || !bar) co_return;
    // The image may have been closed while the dialogs were open.
    const std::optional<QString> imageId = editor.image().activeImageId();
    // The id is read after the picker closes, so the export takes the image that is open at that
    // moment, which may differ from the one whose name was suggested.
    if (!imageId) {
        VornSnackBar::show(bar, QStringLiteral("Export failed: no image is open"));
        co_return;
    }
    auto exporting = editor.output().exportImage(format, *imageId, *path);
    auto exported = co_await std::move(exporting);
    if (!bar) co_return;
    VornSnackBar::show(bar, exported ? QStringLiteral("Exported to ") + *path
                                     : failureText(QStringLiteral("Export failed: "), exported.error()));
}

}  // namespace

// The order matters in places: the tab signal is connected after the tabs exist, and refresh runs
// last, when the buttons it touches have been made.
TopBarWidget::TopBarWidget(services::EditorState& editor, services::DialogService& dialogs, QWidget* parent)
    : QWidget(parent), editor_(editor), dialogs_(dialogs) {
    setObjectName(QStringLiteral("top_bar"));
    setFixedHeight(kHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 1);  // the bottom line stays clear
    row->setSpacing(2);

    auto* import = addButton(glyph::kFolderInput, QStringLiteral("Import Folder"), QStringLiteral("toolbar_import"));
    auto* open = addButton(glyph::kFolderOpen, QStringLiteral("Open Image (Ctrl+O)"), QStringLiteral("toolbar_open"));
    connect(import, &QAbstractButton::clicked, this, &TopBarWidget::importFolder);
    connect(open, &QAbstractButton::clicked, this, &TopBarWidget::openImage);
    row->addWidget(import);
    row->addWidget(open);
    row->addStretch(1);

    modules_ = new VornTabBar(VornTabBar::Look::underline, this);
    modules_->setObjectName(QStringLiteral("module_tabs"));
    modules_->setAccessibleName(QStringLiteral("Modules"));
    // One pixel less than the bar, so that the tabs, like the row with its bottom margin of 1,
    // leave the border line visible.
    modules_->setTabHeight(kHeight - 1);
    modules_->addGlyphTab(std::nullopt, QStringLiteral("Library"));
    modules_->addGlyphTab(std::nullopt, QStringLiteral("Develop"));
    // Also fires when setModule moves the tab itself; setModule then finds the module already
    // current and returns.
    connect(modules_, &QTabBar::currentChanged, this, [this](int index) {
        setModule(index == 1 ? models::ModuleType::develop : models::ModuleType::library);
    });
    row->addWidget(modules_);
    row->addStretch(1);

    undo_ = addButton(glyph::kUndo, QStringLiteral("Undo (Ctrl+Z)"), QStringLiteral("toolbar_undo"));
    redo_ = addButton(glyph::kRedo, QStringLiteral("Redo (Ctrl+Y)"), QStringLiteral("toolbar_redo"));
    close_ = addButton(glyph::kX, QStringLiteral("Close Image"), QStringLiteral("toolbar_close_image"));
    export_ = addButton(glyph::kDownload, QStringLiteral("Export"), QStringLiteral("toolbar_export"));
    publish_ = addButton(glyph::kCloudUpload, QStringLiteral("Publish to Google Photos"), QStringLiteral("toolbar_publish"));
    rotate_ = addButton(glyph::kRotateCw, QStringLiteral("Rotate 90° CW"), QStringLiteral("toolbar_rotate_cw"));
    flip_ = addButton(glyph::kMirrorLeftRight, QStringLiteral("Flip Horizontal (⇄)"), QStringLiteral("toolbar_flip_h"));
    crop_ = addButton(glyph::kCrop, QStringLiteral("Crop / Free Rotate"), QStringLiteral("tool_crop"));
    for (QWidget* b : {undo_, redo_, close_, export_, publish_, rotate_, flip_, crop_}) row->addWidget(b);

    // The work is asynchronous and nobody waits for it here, so its future is detached; the
    // buttons catch up when the image state signals the change.
    connect(undo_, &QAbstractButton::clicked, this, [this] { async::detach(editor_.image().undo()); });
    connect(redo_, &QAbstractButton::clicked, this, [this] { async::detach(editor_.image().redo()); });
    connect(close_, &QAbstractButton::clicked, this, [this] { async::detach(editor_.image().closeActiveImage()); });
    connect(export_, &QAbstractButton::clicked, this, &TopBarWidget::exportImage);
    connect(publish_, &QAbstractButton::clicked, this, &TopBarWidget::publishImage);
    connect(rotate_, &QAbstractButton::clicked, this, [this] { async::detach(editor_.image().quickRotateCw()); });
    connect(flip_, &QAbstractButton::clicked, this, [this] { async::detach(editor_.image().quickFlipHorizontal()); });
    connect(crop_, &QAbstractButton::clicked, this, &TopBarWidget::toggleCrop);

    // The window's keys: each checks, when it fires, that the state allows it and that no text
    // field is taking the keys (a field claims its own undo and redo keys before any shortcut).
    auto bind = [this](const QKeySequence& keys, std::function<void()> action) {
        auto* s = new QShortcut(keys, this);
        // Window context lets the keys work wherever focus lies in the bar's window, not just
        // inside the bar.
        s->setContext(Qt::WindowShortcut);
        // Holding the keys down repeats the action, so several edits can be undone in one press.
        s->setAutoRepeat(true);
        connect(s, &QShortcut::activated, this, [this, action = std::move(action)] {
            if (!textFieldHasFocus(this)) action();
        });
    };
    bind(QKeySequence(Qt::CTRL | Qt::Key_O), [this] { openImage(); });
    // An undo pressed right after a release (or a redo right after an undo) follows that edit in
    // the edit queue, before the history has said that there is something to undo or redo.
    bind(QKeySequence(Qt::CTRL | Qt::Key_Z), [this] {
        // Wider than the undo button's own condition, which is canUndo alone, so the key can act
        // while the button is still disabled.
        if (editor_.image().canUndo() || editor_.image().editPending()) async::detach(editor_.image().undo());
    });
    // Shared by the two key sequences for redo; bind takes a copy of it for each.
    auto redo = [this] {
        if (editor_.image().canRedo() || editor_.image().editPending()) async::detach(editor_.image().redo());
    };
    bind(QKeySequence(Qt::CTRL | Qt::Key_Y), redo);
    bind(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), redo);

    const services::ImageState* image = &editor_.image();
    // The loop works because the three signals have the same signature, so their member pointers
    // share one type. A signal with other parameters needs its own connect.
    for (auto signal : {&services::ImageState::imageChanged, &services::ImageState::historyChanged,
                        &services::ImageState::toolChanged})
        connect(image, signal, this, &TopBarWidget::refresh);
    refresh();
}

// The bar is the button's parent and so owns it. The key becomes the object name, by which the
// button can be found, and the caller still has to add the button to the row.
VornIconButton* TopBarWidget::addButton(char32_t glyph, const QString& tooltip, const QString& key) {
    auto* b = new VornIconButton(glyph, tooltip, this);
    b->setObjectName(key);
    b->setMinimumBoxSize(QSize(vorn::kIconButtonMinSize, vorn::kIconButtonMinSize));
    return b;
}

// Export, publish and crop keep their enabled state here; exportImage and publishImage check for
// something to work on when they are clicked.
void TopBarWidget::refresh() {
    const bool image = editor_.image().hasImage();
    setEnabledIfChanged(undo_, editor_.image().canUndo());
    setEnabledIfChanged(redo_, editor_.image().canRedo());
    setEnabledIfChanged(close_, image);
    setEnabledIfChanged(rotate_, image);
    setEnabledIfChanged(flip_, image);
    const std::optional<QRgb> cropInk =
        editor_.image().activeTool() == models::EditorTool::crop ? std::optional<QRgb>(VornuiTheme::of(this).accent) : std::nullopt;
    // The property remembers whether the crop colour is set. Before the first change it is unset,
    // which reads as false, so a bar that starts with crop off leaves the glyph alone.
    if (crop_->property("cropOn").toBool() != cropInk.has_value()) {
        crop_->setProperty("cropOn", cropInk.has_value());
        crop_->setGlyphColor(cropInk);
    }
}

// Both tab clicks and outside callers end up here. module_ must be set before setCurrentIndex,
// because that call re-enters through currentChanged; the early return then stops the second pass,
// and moduleChanged goes out once.
void TopBarWidget::setModule(models::ModuleType module) {
    if (module == module_) return;
    module_ = module;
    modules_->setCurrentIndex(module == models::ModuleType::develop ? 1 : 0);
    emit moduleChanged(module);
}

void TopBarWidget::openImage() { async::detach(runOpen(this, editor_, dialogs_)); }

void TopBarWidget::importFolder() { async::detach(runImport(this, editor_, dialogs_)); }

void TopBarWidget::exportImage() {
    // The single export needs the open image; the batch takes the catalog's selection as well.
    const bool open = editor_.image().activeImageId().has_value();
    // With no image open but a selection in the catalog, the menu still appears, holding the batch
    // entry alone.
    if (!open && editor_.catalog().selectedImageIds().empty()) return;
    std::vector<VornMenuEntry> entries;
    if (open) {
        entries.push_back(VornMenuEntry::item(QStringLiteral("jpg"), QStringLiteral("JPEG"), glyph::kImage));
        entries.push_back(VornMenuEntry::item(QStringLiteral("png"), QStringLiteral("PNG"), glyph::kImage));
        entries.push_back(VornMenuEntry::item(QStringLiteral("tiff"), QStringLiteral("TIFF"), glyph::kImage));
        entries.push_back(VornMenuEntry::separator());
    }
    entries.push_back(VornMenuEntry::item(QStringLiteral("batch"), QString::fromUtf8("Batch Export\u2026"), glyph::kFolder,
                                          false, QStringLiteral("export_batch_open")));
    VornMenu* menu = showVornMenu(this, vornMenuAnchorRect(export_), std::move(entries));
    // Values other than "batch" are passed on as the export format, so a new format entry needs no
    // change here, but its value must be one that the export accepts.
    connect(menu, &VornMenu::chosen, this, [this](const QVariant& value) {
        if (value.toString() == QLatin1String("batch")) openBatchExport();
        else async::detach(runExport(this, value.toString(), editor_, dialogs_));
    });
}

void TopBarWidget::publishImage() {
    // The dialog takes catalog ids: the selection, else the open image's entry matched by its path.
    const std::vector<QString> ids = editor_.catalog().batchImageIds();
    // With nothing to publish the click does nothing, and no empty dialog opens.
    if (ids.empty()) return;
    PublishDialog::show(this, editor_, dialogs_, QStringList(ids.begin(), ids.end()));
}

void TopBarWidget::openBatchExport() {
    async::detach(ExportDialog::show(this, editor_, dialogs_, editor_.catalog().batchImageIds()));
}

// Any tool other than crop is replaced by crop; leaving crop goes to the pointer, not back to the
// tool used before. The button's colour follows through toolChanged and refresh.
void TopBarWidget::toggleCrop() {
    editor_.image().setActiveTool(editor_.image().activeTool() == models::EditorTool::crop ? models::EditorTool::pointer
                                                                            : models::EditorTool::crop);
}

void TopBarWidget::paintEvent(QPaintEvent*) {
    const VornuiTheme theme = VornuiTheme::of(this);
    QPainter p(this);
    p.fillRect(rect(), toColor(theme.surface));
    // Drawn after the surface fill, which covers this last row of pixels too.
    p.fillRect(QRect(0, height() - 1, width(), 1), toColor(theme.border));
}

}  // namespace corlith::ui
