/*
 * Works out which rows the catalog shows and the short labels on them, as plain functions without
 * state. Rows refer to entries and stacks by position, so they fit only the two vectors they were
 * built from. The listing decides the order of the rows and the stack the order of its children.
 */
#include "services/catalog_rows.hpp"

#include <QDateTime>
#include <QHash>
#include <QTimeZone>

namespace corlith::services {

std::vector<CatalogRow> buildCatalogRows(const std::vector<models::CatalogEntry>& entries,
                                         const std::vector<models::CatalogGroup>& groups) {
    // A later insert replaces an earlier one, so a member named by two stacks is looked up in the
    // later one.
    QHash<QString, int> byPrimary;
    QHash<QString, int> byMember;
    QHash<QString, int> listed;
    byPrimary.reserve(qsizetype(groups.size()));
    listed.reserve(qsizetype(entries.size()));
    for (int g = 0; g < int(groups.size()); ++g) {
        byPrimary.insert(groups[std::size_t(g)].primaryImageId, g);
        for (const QString& m : groups[std::size_t(g)].memberImageIds) byMember.insert(m, g);
    }
    for (int e = 0; e < int(entries.size()); ++e) listed.insert(entries[std::size_t(e)].imageId, e);

    std::vector<CatalogRow> rows;
    rows.reserve(entries.size());
    for (int e = 0; e < int(entries.size()); ++e) {
        const QString& id = entries[std::size_t(e)].imageId;
        // The primary test comes first: an image that leads one stack and is a member of another
        // still gets its own row.
        if (auto p = byPrimary.constFind(id); p != byPrimary.cend()) {
            CatalogRow& row = rows.emplace_back(CatalogRow{e, *p, true, {}});
            // Members the search left out are skipped. With members B and C and only C listed, the
            // row gets one child, while stackBadgeCount still gives 3 for the whole stack.
            for (const QString& m : groups[std::size_t(*p)].memberImageIds)
                if (auto at = listed.constFind(m); at != listed.cend()) row.members.push_back(*at);
        } else if (auto m = byMember.constFind(id); m != byMember.cend()) {
            // Skipped when the primary is listed, as that row picks up its members itself, whether
            // it comes earlier or later in the listing.
            if (!listed.contains(groups[std::size_t(*m)].primaryImageId)) rows.push_back({e, *m, false, {}});
        } else {
            rows.push_back({e, -1, true, {}});
        }
    }
    return rows;
}

int stackBadgeCount(const CatalogRow& row, const std::vector<models::CatalogGroup>& groups) {
    if (!row.isTopLevel || row.group < 0 || row.group >= int(groups.size())) return 0;
    const auto& members = groups[std::size_t(row.group)].memberImageIds;
    return members.empty() ? 0 : int(members.size()) + 1;
}

QString captureLabel(const models::CatalogEntry& entry) {
    if (entry.captureTime < 1) return QStringLiteral("Unknown date");
    const QString format = QStringLiteral("yyyy-MM-dd");
    // A recorded time of 86400 reads 1970-01-02 everywhere; converting it to local time would
    // shift the day for some users.
    if (!entry.captureTimeFallback) return QDateTime::fromSecsSinceEpoch(entry.captureTime, QTimeZone::utc()).toString(format);
    return QDateTime::fromSecsSinceEpoch(entry.captureTime).toLocalTime().toString(format) + QStringLiteral(" (file time)");
}

QString pixelSizeLabel(const models::CatalogEntry& entry) {
    if (entry.metadata.width <= 0 || entry.metadata.height <= 0) return {};
    return QString::number(entry.metadata.width) + QChar(0x00D7) + QString::number(entry.metadata.height);
}

}  // namespace corlith::services
