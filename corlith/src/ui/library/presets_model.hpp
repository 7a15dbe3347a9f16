// The presets as a two-level model: the sections (the built-in looks' categories in the order they
// first occur, then "User Presets") with their presets below them, and the search over it, which
// keeps the built-in looks whose title holds the query, every user preset, and a section while a
// row of it is left.
#pragma once

#include <QAbstractItemModel>
#include <QSortFilterProxyModel>
#include <QStringList>

#include <vector>

#include "models/ui_records.hpp"

namespace corlith::ui {

// The eight looks that come with the program, in their order.
const std::vector<models::BuiltInPreset>& builtInPresets();

class PresetsModel : public QAbstractItemModel {
    Q_OBJECT

public:
    inline static const QString kUserSection = QStringLiteral("User Presets");

    enum class Kind { section, builtIn, user };
    enum Role {
        KeyRole = Qt::UserRole + 1,  // "presets_section_" + name, "preset_" + id, "preset_user_" + id
        KindRole,                    // a Kind, as an int
        DescriptionRole,
        PresetIdRole,                // a user preset's id
        ApplicableRole,              // a click applies the preset: an image is open
    };

    explicit PresetsModel(QObject* parent = nullptr);

    // The user's presets in their order: rows come, go or change in place.
    void setUserPresets(const std::vector<models::PresetSummary>& presets);
    // Looks apply to the open image: without one the built-in rows are disabled.
    void setImageOpen(bool open);

    // The built-in look of a row of this model, or null.
    const models::BuiltInPreset* builtInAt(const QModelIndex& index) const;
    QModelIndex sectionIndex(const QString& name) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct User {
        std::int64_t id;
        QString name;
        bool operator==(const User&) const = default;
    };
    int userSection() const { return int(looks_.size()); }
    void emitChildrenChanged(int section, int first, int last);

    QStringList sections_;                                     // the categories, then kUserSection
    std::vector<std::vector<const models::BuiltInPreset*>> looks_;  // per category
    std::vector<User> users_;
    bool imageOpen_ = false;
};

class PresetsFilterModel : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit PresetsFilterModel(QObject* parent = nullptr);

    // Ignoring case; an empty query keeps every look.
    void setQuery(const QString& query);
    const QString& query() const { return query_; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    QString query_;
};

}  // namespace corlith::ui
