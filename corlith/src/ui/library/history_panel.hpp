// HistoryPanel: the open image's edit history under the "History" header. "Original" first, then
// the entries oldest first, each with its label and its time (local time, "HH:mm"). The entry at
// the history cursor has a 2 px accent bar on the selection background and a semibold label; the
// entries after it (undone, still redoable) are muted and struck through. A click on a row, or
// Enter or Space on the keyboard's current row, jumps there. Without entries the panel says
// "No edits yet". The rows are a model/view list that follows the state row by row.
#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QWidget>

#include <vector>

class QLabel;
class QListView;

namespace corlith::services {
class EditorState;
}

namespace corlith::ui {

class VornPanelHeader;

class HistoryModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        TimeRole = Qt::UserRole + 1,  // the time shown, "" for "Original"
        CurrentRole,
        UndoneRole,
    };
    struct Entry {
        QString label;
        QDateTime timestamp;
        bool operator==(const Entry&) const = default;
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Row 0 is "Original"; row k is entry k - 1. No rows at all without entries.
    void set(std::vector<Entry> entries, int historyIndex);
    int historyIndex() const { return index_; }

    // The time of a row as shown: hours and minutes in the local time zone.
    static QString formatTime(const QDateTime& timestamp);

private:
    std::vector<Entry> entries_;
    int index_ = -1;
};

class HistoryPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 28;

    explicit HistoryPanel(services::EditorState& editor, QWidget* parent = nullptr);

    HistoryModel* model() const { return model_; }
    QListView* list() const { return list_; }
    QLabel* emptyLabel() const { return empty_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void sync();
    void jump(const QModelIndex& index);

    services::EditorState& editor_;
    VornPanelHeader* header_;
    HistoryModel* model_;
    QListView* list_;
    QLabel* empty_;
};

}  // namespace corlith::ui
