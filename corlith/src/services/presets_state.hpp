// PresetsState: the user presets, a part of EditorState; `presetsChanged` tells of a new list.
// Applying a preset commits its look to the open image.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <vector>

#include "async/future.hpp"
#include "models/ui_records.hpp"
#include "services/outcome.hpp"

namespace corlith::services {

class EditorState;

class PresetsState : public QObject {
    Q_OBJECT
public:
    explicit PresetsState(EditorState& editor);
    ~PresetsState() override;

    std::vector<models::PresetSummary> userPresets() const { return presets_; }
    async::Future<void> refreshUserPresets();
    // Saves every setting of the current look (values, HSL, curves) under the name.
    async::Future<Outcome<void>> saveCurrentAsPreset(QString name);
    async::Future<void> deleteUserPreset(std::int64_t presetId);
    async::Future<Outcome<void>> importXmpPreset(QString name, QString xmp);
    // Applies a stored preset's look as one history entry, "Apply Preset".
    async::Future<Outcome<void>> applyUserPreset(std::int64_t presetId);

signals:
    void presetsChanged();

private:
    EditorState& editor_;
    std::vector<models::PresetSummary> presets_;
    std::uint64_t presetsSeq_ = 0;
};

}  // namespace corlith::services
