// The rows of the catalog: the listed entries in their order, each stack's listed members as the
// children of its primary's row, and what one row shows of its entry.
#pragma once

#include <QString>

#include <vector>

#include "models/ui_records.hpp"

namespace corlith::services {

struct CatalogRow {
    int entry = -1;  // index into the listed entries
    int group = -1;  // index into the stacks; -1 for an image outside any stack
    bool isTopLevel = true;  // false for a member shown on its own
    std::vector<int> members;  // a primary's listed members (entry indices), in the stack's order
    bool operator==(const CatalogRow&) const = default;
};

// One pass over the entries with three lookups: a stack's primary gets a row with its listed
// members as children, folded or not; a member whose primary is not listed shows on its own as a
// member row; a member whose primary is listed shows only under it.
std::vector<CatalogRow> buildCatalogRows(const std::vector<models::CatalogEntry>& entries,
                                         const std::vector<models::CatalogGroup>& groups);

// Images in the row's stack, the primary included, when the row carries the stack's badge (a
// top-level row of a stack with members); 0 otherwise.
int stackBadgeCount(const CatalogRow& row, const std::vector<models::CatalogGroup>& groups);

// "Unknown date" below 1 s, else the calendar date (2024-06-10): of the camera's clock for a
// capture time the file records (stored as that clock read as UTC, so the same in every time zone),
// the local one for a fallback time (the file's modification time), followed by " (file time)".
QString captureLabel(const models::CatalogEntry& entry);

// "6000×4000", empty unless both sides are known.
QString pixelSizeLabel(const models::CatalogEntry& entry);

}  // namespace corlith::services
