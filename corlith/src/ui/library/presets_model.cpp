/*
 * Holds the built-in looks and serves them, together with the user's own presets, to Qt views as a
 * tree of sections and presets. The constructor groups the looks by category once; after that only
 * the user's rows and the image-open flag change, each through its setter, which reports the rows
 * affected. A valid index carries an internal id that tells its level and section, and index,
 * parent, data and builtInAt all rest on that encoding. The filter model sits on top and decides
 * row by row what a search keeps.
 */
#include "ui/library/presets_model.hpp"

namespace corlith::ui {

using models::BuiltInPreset;

// Built on the first call and not changed afterwards, so pointers to its elements stay valid;
// PresetsModel stores such pointers. The order of the entries decides both the order of the
// sections and that of the looks within them.
const std::vector<BuiltInPreset>& builtInPresets() {
    static const std::vector<BuiltInPreset> presets{
        {"cinematic_teal_orange", "Teal & Orange", "Cinematic", "Hollywood blockbuster dual-tone contrast",
         {{"cg_shadows_hue", 210.0}, {"cg_shadows_saturation", 45.0}, {"cg_highlights_hue", 35.0},
          {"cg_highlights_saturation", 45.0}, {"contrast", 12.0}, {"vibrance", 15.0}}},
        {"cinematic_cyber_neon", "Cyberpunk Neon", "Cinematic", "Electric magenta shadows with neon cyan highlights",
         {{"cg_shadows_hue", 310.0}, {"cg_shadows_saturation", 50.0}, {"cg_highlights_hue", 185.0},
          {"cg_highlights_saturation", 50.0}, {"clarity", 25.0}, {"contrast", 10.0}}},
        {"cinematic_emerald", "Emerald Forest", "Cinematic", "Deep forest green shadows and golden highlights",
         {{"cg_shadows_hue", 150.0}, {"cg_shadows_saturation", 40.0}, {"cg_highlights_hue", 40.0},
          {"cg_highlights_saturation", 30.0}, {"temperature", -5.0}, {"shadows", 10.0}}},
        {"portrait_golden_hour", "Golden Hour Glow", "Portrait", "Warm sunset radiance with soft skin tones",
         {{"temperature", 14.0}, {"tint", 4.0}, {"highlights", -15.0}, {"shadows", 20.0}, {"vibrance", 12.0},
          {"clarity", -8.0}}},
        {"portrait_clean_studio", "Clean Studio Soft", "Portrait", "Softened shadows and balanced contrast for studio skin",
         {{"contrast", -5.0}, {"highlights", -10.0}, {"shadows", 25.0}, {"clarity", -5.0}, {"vibrance", 8.0}}},
        {"film_pastel_japan", "Pastel Japanese Film", "Film & Vintage", "Airy, low contrast pastel aesthetic",
         {{"contrast", -18.0}, {"blacks", 22.0}, {"highlights", -20.0}, {"shadows", 30.0}, {"temperature", -4.0},
          {"tint", 6.0}, {"vibrance", -5.0}}},
        {"film_timeless_bw", "Timeless Monolith B&W", "Film & Vintage", "High drama black and white with deep blacks",
         {{"saturation", -100.0}, {"contrast", 30.0}, {"blacks", -15.0}, {"whites", 15.0}, {"clarity", 20.0}}},
        {"film_moody_earth", "Moody Earth & Coffee", "Film & Vintage", "Rich brown tones, muted greens, and crushed highlights",
         {{"temperature", 10.0}, {"tint", -5.0}, {"contrast", 15.0}, {"highlights", -30.0}, {"shadows", 15.0},
          {"cg_shadows_hue", 35.0}, {"cg_shadows_saturation", 30.0}}},
    };
    return presets;
}

namespace {
// With three categories in rows 0 to 2, a look in the second has id 2 and a user preset, whose
// section is row 3, has id 4. No preset can get 0, so the id alone tells the two levels apart.
constexpr quintptr kPresetsTopLevel = 0;  // a section's internal id; a preset's is its section's row + 1
}  // namespace

PresetsModel::PresetsModel(QObject* parent) : QAbstractItemModel(parent) {
    for (const BuiltInPreset& p : builtInPresets()) {
        // A category not met before opens a new section at the end, and sections_ and looks_ grow
        // together so that one position serves both: Cinematic is 0, Portrait 1, Film & Vintage 2.
        qsizetype at = sections_.indexOf(p.category);
        if (at < 0) {
            at = sections_.size();
            sections_ << p.category;
            looks_.emplace_back();
        }
        looks_[std::size_t(at)].push_back(&p);
    }
    // Added after the loop so that its row equals looks_.size(), here 3, which is what
    // userSection() returns. It has no entry in looks_, so that row must be ruled out before
    // looks_ is read.
    sections_ << kUserSection;
}

// Finds the first row that differs and reports changes from there on, so views keep the rows
// before it. Going from A, B, C to A, C gives same = 1: rows 1 and 2 are removed, then C is
// inserted at row 1. An appended preset needs no removal, a dropped last one no insertion.
void PresetsModel::setUserPresets(const std::vector<models::PresetSummary>& presets) {
    std::vector<User> now;
    now.reserve(presets.size());
    for (const models::PresetSummary& p : presets) now.push_back({p.presetId, p.name});
    if (now == users_) return;
    std::size_t same = 0;
    while (same < now.size() && same < users_.size() && now[same] == users_[same]) ++same;
    const QModelIndex section = index(userSection(), 0);
    const int first = int(same);
    // With an equal count, as after a rename, no row comes or goes; the data from the first
    // difference to the end is reported as changed.
    if (now.size() == users_.size()) {
        users_ = std::move(now);
        emitChildrenChanged(userSection(), first, int(users_.size()) - 1);
        return;
    }
    // The rows after the first that differs go, and the new ones take their place.
    if (same < users_.size()) {
        // The begin call must come before users_ changes and the end call after it: rowCount reads
        // users_, and views and proxies expect it to agree with the announced rows.
        beginRemoveRows(section, first, int(users_.size()) - 1);
        users_.erase(users_.begin() + std::ptrdiff_t(same), users_.end());
        endRemoveRows();
    }
    if (same < now.size()) {
        beginInsertRows(section, first, int(now.size()) - 1);
        // The rows before first are equal in both lists, so replacing the whole vector amounts to
        // the announced insertion.
        users_ = std::move(now);
        endInsertRows();
    }
}

void PresetsModel::setImageOpen(bool open) {
    if (open == imageOpen_) return;
    imageOpen_ = open;
    // A look's flags and the ApplicableRole of every preset depend on the image, so all presets
    // are reported; the section rows do not change.
    for (int s = 0; s < int(sections_.size()); ++s) emitChildrenChanged(s, 0, rowCount(index(s, 0)) - 1);
}

void PresetsModel::emitChildrenChanged(int section, int first, int last) {
    // An empty section arrives as 0 to -1 and has no row to report.
    if (first > last) return;
    const QModelIndex parent = index(section, 0);
    emit dataChanged(index(first, 0, parent), index(last, 0, parent));
}

const BuiltInPreset* PresetsModel::builtInAt(const QModelIndex& index) const {
    // An index of another model, such as the filter's, gives null, so callers have to map it to
    // this model first.
    if (!index.isValid() || index.model() != this || index.internalId() == kPresetsTopLevel) return nullptr;
    const int section = int(index.internalId()) - 1;
    // A user preset has id looks_.size() + 1, which comes out here as looks_.size(), one past the
    // last category.
    if (section >= int(looks_.size())) return nullptr;
    return looks_[std::size_t(section)][std::size_t(index.row())];
}

QModelIndex PresetsModel::sectionIndex(const QString& name) const {
    const qsizetype at = sections_.indexOf(name);
    return at < 0 ? QModelIndex() : index(int(at), 0);
}

QModelIndex PresetsModel::index(int row, int column, const QModelIndex& parent) const {
    // hasIndex asks rowCount and columnCount, so a position out of range or below a preset gives
    // an invalid index.
    if (!hasIndex(row, column, parent)) return {};
    if (!parent.isValid()) return createIndex(row, column, kPresetsTopLevel);
    return createIndex(row, column, quintptr(parent.row()) + 1);
}

QModelIndex PresetsModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == kPresetsTopLevel) return {};
    // Undoes the encoding of index(): a child with id 3 belongs to the section in row 2.
    return createIndex(int(child.internalId()) - 1, 0, kPresetsTopLevel);
}

int PresetsModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return int(sections_.size());
    // A preset has no children, which ends the tree at its second level.
    if (parent.internalId() != kPresetsTopLevel || parent.column() != 0) return 0;
    if (parent.row() == userSection()) return int(users_.size());
    return int(looks_[std::size_t(parent.row())].size());
}

int PresetsModel::columnCount(const QModelIndex&) const { return 1; }

QVariant PresetsModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    if (index.internalId() == kPresetsTopLevel) {
        const QString& name = sections_[index.row()];
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return name;
        case KeyRole:
            return QStringLiteral("presets_section_") + name;
        case KindRole:
            return int(Kind::section);
        default:
            return {};
        }
    }
    // The sections have returned above, so null here means a user's row; reading users_ by row
    // after this block depends on that.
    if (const BuiltInPreset* look = builtInAt(index)) {
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return look->name;
        case Qt::ToolTipRole:
        case DescriptionRole:
            return look->description;
        case KeyRole:
            return QStringLiteral("preset_") + look->id;
        case KindRole:
            return int(Kind::builtIn);
        case ApplicableRole:
            return imageOpen_;
        default:
            return {};
        }
    }
    const User& user = users_[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return user.name;
    case KeyRole:
        return QStringLiteral("preset_user_") + QString::number(user.id);
    case KindRole:
        return int(Kind::user);
    case PresetIdRole:
        return qint64(user.id);
    case ApplicableRole:
        return imageOpen_;
    default:
        return {};
    }
}

Qt::ItemFlags PresetsModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // A user row stays enabled without an image, for its delete button.
    if (builtInAt(index) && !imageOpen_) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled;
}

// ---- the search ----

PresetsFilterModel::PresetsFilterModel(QObject* parent) : QSortFilterProxyModel(parent) {
    // A parent is kept when one of its children is accepted, so filterAcceptsRow can refuse every
    // section by itself. A section without an accepted row disappears, the user's own included
    // while it is empty.
    setRecursiveFilteringEnabled(true);
}

void PresetsFilterModel::setQuery(const QString& query) {
    if (query == query_) return;
    query_ = query;
    invalidateFilter();
}

bool PresetsFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const QModelIndex row = sourceModel()->index(sourceRow, 0, sourceParent);
    switch (PresetsModel::Kind(row.data(PresetsModel::KindRole).toInt())) {
    case PresetsModel::Kind::section:
        return false;  // kept while a row below it is
    case PresetsModel::Kind::user:
        return true;
    case PresetsModel::Kind::builtIn:
        // The query matches anywhere in the title, so "teal" keeps "Teal & Orange"; the
        // description and the category are not searched.
        return query_.isEmpty() || row.data(Qt::DisplayRole).toString().contains(query_, Qt::CaseInsensitive);
    }
    return false;
}

}  // namespace corlith::ui
