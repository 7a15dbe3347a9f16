// The presets panel: ready-made looks and the user's own presets, in the left sidebar in place of
// the catalog. Built-in looks preview while the pointer rests on them, the picture going back when
// it leaves, and apply on a click as one history entry; user presets apply on a click the same way
// and are deleted after a question. "Save Preset" keeps the current look under a name; "Import
// .XMP" turns XMP files into user presets. The search and the folded sections live as long as the
// panel; its rows are made once and follow EditorState's user presets.
#pragma once

#include <QAbstractButton>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

#include "async/future.hpp"
#include "models/ui_records.hpp"

class QLabel;
class QVBoxLayout;

namespace corlith::services {
class EditorState;
}

namespace corlith::ui {

class LibraryButton;
class VornIconButton;
class VornSearchField;

// The eight looks that come with the program, in their order.
const std::vector<models::BuiltInPreset>& builtInPresets();

// The built-in looks whose title holds the query (ignoring case; an empty query keeps all), by
// category in the order the categories first occur.
struct PresetSection {
    QString category;
    std::vector<const models::BuiltInPreset*> presets;
};
std::vector<PresetSection> filterBuiltInPresets(const QString& query);

// The name an XMP file's preset takes: its file name without a trailing ".xmp" or ".xml" (any case).
QString xmpPresetName(const QString& fileName);

// XMP files larger than this are refused before they are read.
inline constexpr qint64 kMaxXmpFileBytes = qint64(8) * 1024 * 1024;

class PresetSectionHeader;
class BuiltInPresetRow;
class UserPresetRow;

class PresetsPanel : public QWidget {
    Q_OBJECT

public:
    inline static const QString kUserSection = QStringLiteral("User Presets");

    // Chooses XMP files to import; the panel's own asks with the system's open dialog.
    using XmpChooser = std::function<async::Future<QStringList>(QWidget* context)>;

    explicit PresetsPanel(services::EditorState& editor, QWidget* parent = nullptr);
    ~PresetsPanel() override;

    void setXmpChooser(XmpChooser chooser) { chooser_ = std::move(chooser); }

    async::Future<void> saveCurrentPreset();
    async::Future<void> importXmp();
    async::Future<void> deleteUserPreset(std::int64_t presetId, QString name);

    const QSet<QString>& expandedSections() const { return expanded_; }

private:
    void sync();
    void syncUserPresets();
    void relayout();
    void toggleSection(const QString& name);

    services::EditorState& editor_;
    XmpChooser chooser_;
    QString query_;
    QSet<QString> expanded_;

    LibraryButton* importXmp_;
    LibraryButton* save_;
    VornSearchField* search_;
    QVBoxLayout* column_;
    std::vector<PresetSectionHeader*> builtInHeaders_;
    std::vector<BuiltInPresetRow*> builtInRows_;
    PresetSectionHeader* userHeader_;
    QVBoxLayout* userColumn_;
    std::vector<UserPresetRow*> userRows_;
    std::vector<std::pair<std::int64_t, QString>> shownUser_;
};

}  // namespace corlith::ui
