// Shared by the tests that use the presets panel: its rows found by their keys in the tree on show,
// and the pointer moved, clicked or taken away as a user does.
#pragma once

#include <QCoreApplication>
#include <QMouseEvent>
#include <QStringList>
#include <QTest>
#include <QTreeView>

#include "ui/library/presets_panel.hpp"

namespace corlith::test {

// The row on show with this key ("presets_section_Cinematic", "preset_user_7"), else invalid.
inline QModelIndex presetRow(const ui::PresetsPanel& panel, const QString& key) {
    const QAbstractItemModel& m = *panel.shownModel();
    for (int s = 0; s < m.rowCount(); ++s) {
        const QModelIndex section = m.index(s, 0);
        if (section.data(ui::PresetsModel::KeyRole).toString() == key) return section;
        for (int r = 0; r < m.rowCount(section); ++r)
            if (m.index(r, 0, section).data(ui::PresetsModel::KeyRole).toString() == key) return m.index(r, 0, section);
    }
    return {};
}

// The keys of the rows on show, top to bottom: each section and, while it is open, its presets.
inline QString shownPresetRows(const ui::PresetsPanel& panel) {
    const QAbstractItemModel& m = *panel.shownModel();
    QStringList out;
    for (int s = 0; s < m.rowCount(); ++s) {
        const QModelIndex section = m.index(s, 0);
        out << section.data(ui::PresetsModel::KeyRole).toString();
        if (!panel.view()->isExpanded(section)) continue;
        for (int r = 0; r < m.rowCount(section); ++r) out << m.index(r, 0, section).data(ui::PresetsModel::KeyRole).toString();
    }
    return out.join(' ');
}

// A point of the row in the list's viewport (its centre unless `offset` from its top left is
// given), scrolled into view first.
inline QPoint presetPoint(const ui::PresetsPanel& panel, const QString& key, std::optional<QPoint> offset = std::nullopt) {
    const QModelIndex row = presetRow(panel, key);
    if (!row.isValid()) qFatal("no preset row %s", qPrintable(key));
    panel.view()->scrollTo(row);
    const QRect r = panel.view()->visualRect(row);
    return offset ? r.topLeft() + *offset : r.center();
}

inline void clickPreset(const ui::PresetsPanel& panel, const QString& key, std::optional<QPoint> offset = std::nullopt) {
    QTest::mouseClick(panel.view()->viewport(), Qt::LeftButton, {}, presetPoint(panel, key, offset));
}

inline void clickPresetDelete(const ui::PresetsPanel& panel, const QString& key) {
    presetPoint(panel, key);
    const QRect trash = ui::presetDeleteButtonRect(panel.view()->visualRect(presetRow(panel, key)));
    QTest::mouseClick(panel.view()->viewport(), Qt::LeftButton, {}, trash.center());
}

// The pointer moves onto the row (sent to the list itself: other windows of the test may lie
// where the system's pointer would be).
inline void hoverPreset(const ui::PresetsPanel& panel, const QString& key) {
    QWidget* viewport = panel.view()->viewport();
    const QPoint at = presetPoint(panel, key);
    QMouseEvent move(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
}

// The pointer leaves the list.
inline void leavePresets(const ui::PresetsPanel& panel) {
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(panel.view()->viewport(), &leave);
}

}  // namespace corlith::test
