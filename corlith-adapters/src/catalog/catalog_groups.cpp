// Stacks: a primary image and its other versions.
#include <algorithm>

#include "catalog/catalog_adapter.hpp"

namespace corlith::catalog {

namespace {

// Leaves the enclosing function with the translated error when the expression fails, so it fits
// only functions that return a CatalogResult. A success value is dropped; calls whose value is
// needed are checked by hand.
#define TRY_DB(expr)                                                              \
    do {                                                                          \
        if (auto r_ = (expr); !r_) return std::unexpected(db_error(r_.error()));  \
    } while (0)

using image::image_id_text;
using ports::group_id_text;

std::string decimal(std::int64_t v) { return std::to_string(v); }

}  // namespace

// Returns the group the primary already belongs to, or creates one. ensure_group_locked takes
// neither the mutex nor a transaction, so both are set up here around it. When the group existed
// already, the commit closes a transaction that wrote nothing.
CatalogResult<GroupId> CatalogAdapter::ensure_image_group(ImageId primary, const std::vector<ImageId>& members) {
    std::lock_guard lock(mutex_);
    // The checks and the inserts in one write transaction: the lock keeps this connection's other
    // users out, the transaction another connection's import stacking the same files at once.
    auto tx = sqlite::Transaction::begin(conn_, "BEGIN IMMEDIATE");
    if (!tx) return std::unexpected(db_error(tx.error()));
    auto group = ensure_group_locked(primary, members);
    if (!group) return group;  // the transaction guard rolls back on the way out
    TRY_DB(tx->commit());
    return group;
}

// Must run with mutex_ held and inside a write transaction: a failure between the inserts relies
// on the caller's rollback to remove a half-filled group.
CatalogResult<GroupId> CatalogAdapter::ensure_group_locked(ImageId primary, const std::vector<ImageId>& members) {
    // The primary is checked along with the members, before anything is written, so one unknown id
    // refuses the whole request. An id listed twice is merely looked up twice here.
    std::vector<ImageId> check(members);
    check.push_back(primary);
    for (ImageId id : check) {
        auto stmt = conn_.prepare("SELECT COUNT(*) FROM images WHERE image_id = ?1");
        if (!stmt) return std::unexpected(db_error(stmt.error()));
        TRY_DB(stmt->bind(1, static_cast<std::int64_t>(id)));
        auto row = stmt->step();
        if (!row) return std::unexpected(db_error(row.error()));
        // COUNT(*) without GROUP BY yields exactly one row, so there is no test for a missing one.
        auto n = stmt->column_int64(0);
        if (!n) return std::unexpected(db_error(n.error()));
        if (*n == 0) return std::unexpected(CatalogError::not_found("image " + image_id_text(id)));
    }
    {
        // The primary is looked up as a member in any role, and a group found this way is returned
        // unchanged. If group 7 holds images 3 and 5 with 3 as its primary, a call with primary 5
        // and member 8 returns 7: image 3 stays primary and 8 is not added.
        auto stmt = conn_.prepare("SELECT group_id FROM asset_group_members WHERE image_id = ?1");
        if (!stmt) return std::unexpected(db_error(stmt.error()));
        TRY_DB(stmt->bind(1, static_cast<std::int64_t>(primary)));
        auto row = stmt->step();
        if (!row) return std::unexpected(db_error(row.error()));
        if (*row) {
            auto g = stmt->column_int64(0);
            if (!g) return std::unexpected(db_error(g.error()));
            return *g;
        }
    }

    GroupId group = 0;
    {
        auto stmt = conn_.prepare("INSERT INTO asset_groups (primary_image_id) VALUES (?1)");
        if (!stmt) return std::unexpected(db_error(stmt.error()));
        TRY_DB(stmt->bind(1, static_cast<std::int64_t>(primary)));
        TRY_DB(stmt->run());
        // Read before the member inserts, since those can replace the connection's last row id.
        group = conn_.last_insert_rowid();
    }
    // The primary gets a member row too, but not a second one: primary 4 with members 5 and 6
    // inserts 5, 6, 4, while members 4 and 5 are inserted as they stand. The lookup above and
    // set_group_primary both depend on that row.
    std::vector<ImageId> insert(members);
    if (std::find(insert.begin(), insert.end(), primary) == insert.end()) insert.push_back(primary);
    for (ImageId id : insert) {
        auto stmt = conn_.prepare("INSERT INTO asset_group_members (group_id, image_id) VALUES (?1, ?2)");
        if (!stmt) return std::unexpected(db_error(stmt.error()));
        TRY_DB(stmt->bind(1, group));
        TRY_DB(stmt->bind(2, static_cast<std::int64_t>(id)));
        TRY_DB(stmt->run());
    }
    return group;
}

// Takes no lock itself; group_exists calls it with mutex_ already held. An unknown id is a
// not_found error here, not an empty result.
CatalogResult<AssetGroup> CatalogAdapter::load_asset_group(GroupId id) {
    AssetGroup group;
    {
        auto stmt = conn_.prepare("SELECT group_id, primary_image_id, stack_state\nFROM asset_groups WHERE group_id = ?1");
        if (!stmt) return std::unexpected(db_error(stmt.error()));
        TRY_DB(stmt->bind(1, id));
        auto row = stmt->step();
        if (!row) return std::unexpected(db_error(row.error()));
        if (!*row) return std::unexpected(CatalogError::not_found("group " + decimal(id)));
        // Reading starts at column 1, as the group id in column 0 is the one asked for.
        auto cols = stmt->column_int64s<2>(1);
        if (!cols) return std::unexpected(db_error(cols.error()));
        const auto [primary, state] = *cols;
        group.group_id = id;
        group.primary_image_id = primary;
        // Any stored state other than 1 reads as collapsed; set_stack_state writes 1 or 0.
        group.expanded = state == 1;
    }
    auto stmt = conn_.prepare("SELECT image_id FROM asset_group_members\nWHERE group_id = ?1 ORDER BY image_id");
    if (!stmt) return std::unexpected(db_error(stmt.error()));
    TRY_DB(stmt->bind(1, id));
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(db_error(row.error()));
        if (!*row) break;
        auto member = stmt->column_int64(0);
        if (!member) return std::unexpected(db_error(member.error()));
        // The primary's own member row is left out, so member_image_ids holds just the other
        // images, in ascending id order.
        if (*member != group.primary_image_id) group.member_image_ids.push_back(*member);
    }
    return group;
}

// Returns the whole group when it is there. The separate lookup lets an absent group come back as
// an empty optional, where load_asset_group alone would report an error.
CatalogResult<std::optional<AssetGroup>> CatalogAdapter::group_exists(GroupId id) {
    std::lock_guard lock(mutex_);
    bool found = false;
    {
        auto stmt = conn_.prepare("SELECT group_id FROM asset_groups WHERE group_id = ?1");
        if (!stmt) return std::unexpected(db_error(stmt.error()));
        TRY_DB(stmt->bind(1, id));
        auto row = stmt->step();
        if (!row) return std::unexpected(db_error(row.error()));
        found = *row;
    }
    if (!found) return std::optional<AssetGroup>{};
    auto group = load_asset_group(id);
    if (!group) return std::unexpected(group.error());
    return std::optional<AssetGroup>(std::move(*group));
}

CatalogResult<std::vector<AssetGroup>> CatalogAdapter::list_group_ids() {
    std::lock_guard lock(mutex_);
    // Two ordered scans merged, rather than two statements per group: the same groups, in linear time.
    std::vector<AssetGroup> groups;
    {
        auto stmt = conn_.prepare("SELECT group_id, primary_image_id, stack_state FROM asset_groups ORDER BY group_id");
        if (!stmt) return std::unexpected(db_error(stmt.error()));
        for (;;) {
            auto row = stmt->step();
            if (!row) return std::unexpected(db_error(row.error()));
            if (!*row) break;
            auto cols = stmt->column_int64s<3>();
            if (!cols) return std::unexpected(db_error(cols.error()));
            const auto [gid, primary, state] = *cols;
            // The member list starts empty and is filled by the second scan; a group without
            // member rows stays in the result.
            groups.push_back(AssetGroup{gid, primary, {}, state == 1});
        }
    }
    auto stmt = conn_.prepare("SELECT group_id, image_id FROM asset_group_members ORDER BY group_id, image_id");
    if (!stmt) return std::unexpected(db_error(stmt.error()));
    // This index only moves forward, which works because both scans are ordered by group id. With
    // groups 2 and 5 and member rows for 2, 3 and 5, the row for 3 moves it on to group 5 and is
    // skipped, and the row for 5 then finds its group in place.
    std::size_t at = 0;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(db_error(row.error()));
        if (!*row) break;
        auto cols = stmt->column_int64s<2>();
        if (!cols) return std::unexpected(db_error(cols.error()));
        const auto [gid, member] = *cols;
        while (at < groups.size() && groups[at].group_id < gid) ++at;
        // Past the last group, the remaining rows can only carry higher group ids, so none of them
        // can match.
        if (at == groups.size()) break;
        if (groups[at].group_id != gid) continue;  // a member row of a vanished group
        if (member != groups[at].primary_image_id) groups[at].member_image_ids.push_back(member);
    }
    return groups;
}

// Only an image already in the group can become its primary. The member rows stay untouched: the
// former primary still has its own and shows up among the other members at the next load.
CatalogResult<void> CatalogAdapter::set_group_primary(GroupId group, ImageId image) {
    std::lock_guard lock(mutex_);
    {
        auto stmt = conn_.prepare("SELECT image_id FROM asset_group_members\nWHERE group_id = ?1 AND image_id = ?2");
        if (!stmt) return std::unexpected(db_error(stmt.error()));
        TRY_DB(stmt->bind(1, group));
        TRY_DB(stmt->bind(2, static_cast<std::int64_t>(image)));
        auto row = stmt->step();
        if (!row) return std::unexpected(db_error(row.error()));
        // A group id that has no member rows also ends here, with this message rather than
        // not_found.
        if (!*row) {
            return std::unexpected(CatalogError::database("image " + image_id_text(image) +
                                                          " is not a member of group " + group_id_text(group)));
        }
    }
    auto stmt = conn_.prepare("UPDATE asset_groups SET primary_image_id = ?1 WHERE group_id = ?2");
    if (!stmt) return std::unexpected(db_error(stmt.error()));
    TRY_DB(stmt->bind(1, static_cast<std::int64_t>(image)));
    TRY_DB(stmt->bind(2, group));
    TRY_DB(stmt->run());
    // Reached when a member row exists but its group row does not. SQLite counts matched rows even
    // if the value stays the same, so naming the current primary again succeeds.
    if (conn_.changes() == 0) return std::unexpected(CatalogError::not_found(group_id_text(group)));
    return {};
}

CatalogResult<void> CatalogAdapter::set_stack_state(GroupId group, bool expanded) {
    std::lock_guard lock(mutex_);
    auto stmt = conn_.prepare("UPDATE asset_groups SET stack_state = ?1 WHERE group_id = ?2");
    if (!stmt) return std::unexpected(db_error(stmt.error()));
    TRY_DB(stmt->bind(1, std::int64_t{expanded ? 1 : 0}));
    TRY_DB(stmt->bind(2, group));
    TRY_DB(stmt->run());
    // Zero changes means no such group; setting the state it already has still counts as a change
    // and succeeds.
    if (conn_.changes() == 0) return std::unexpected(CatalogError::not_found(group_id_text(group)));
    return {};
}

}  // namespace corlith::catalog
