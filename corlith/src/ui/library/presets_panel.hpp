// The presets panel: ready-made looks and the user's own presets, in the left sidebar in place of
// the catalog. Built-in looks preview while the pointer rests on them, the picture going back when
// it leaves, and apply on a click as one history entry; user presets apply on a click the same way
// and are deleted after a question (their trash button, or Delete on the keyboard). "Save Preset"
// keeps the current look under a name; "Import .XMP" turns XMP files into user presets. The
// sections and their presets are a tree model behind the search's filter, shown by a tree view
// whose folding is the sections' opening and closing; the search and the open sections live as
// long as the panel.
#pragma once

#include <QPersistentModelIndex>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

#include "async/future.hpp"
#include "models/ui_records.hpp"
#include "ui/library/presets_model.hpp"

class QTreeView;

namespace corlith::services {
class EditorState;
}

namespace corlith::ui {

class LibraryButton;
class VornSearchField;

// The name an XMP file's preset takes: its file name without a trailing ".xmp" or ".xml" (any case).
QString xmpPresetName(const QString& fileName);

// XMP files larger than this are refused before they are read.
inline constexpr qint64 kMaxXmpFileBytes = qint64(8) * 1024 * 1024;

// Where a user preset's row has its trash button, for a row at `item`.
QRect presetDeleteButtonRect(const QRect& item);

class PresetsPanel : public QWidget {
    Q_OBJECT

public:
    // Chooses XMP files to import; the panel's own asks with the system's open dialog.
    using XmpChooser = std::function<async::Future<QStringList>(QWidget* context)>;

    explicit PresetsPanel(services::EditorState& editor, QWidget* parent = nullptr);
    ~PresetsPanel() override;

    void setXmpChooser(XmpChooser chooser) { chooser_ = std::move(chooser); }

    async::Future<void> saveCurrentPreset();
    async::Future<void> importXmp();
    async::Future<void> deleteUserPreset(std::int64_t presetId, QString name);

    const QSet<QString>& expandedSections() const { return expanded_; }
    QTreeView* view() const { return view_; }
    // The rows on show: the search's filter over the presets.
    PresetsFilterModel* shownModel() const { return filter_; }

private:
    void sync();
    void toggleSection(const QModelIndex& section);
    void restoreExpansion();
    void click(const QModelIndex& index, QPoint at);
    void activate(const QModelIndex& index);
    void requestDelete(const QModelIndex& index);
    void hover(const QModelIndex& index);
    void checkPreview();

    services::EditorState& editor_;
    XmpChooser chooser_;
    QSet<QString> expanded_;

    LibraryButton* importXmp_;
    LibraryButton* save_;
    VornSearchField* search_;
    PresetsModel* model_;
    PresetsFilterModel* filter_;
    QTreeView* view_;
    // The built-in look on preview while the pointer rests on it.
    QPersistentModelIndex previewed_;
    bool previewing_ = false;
};

}  // namespace corlith::ui
