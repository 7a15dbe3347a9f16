// Folder import, stacks: each RAW file with its JPEG, when the camera wrote both, whichever import
// registered the other one (a card pulled out mid-import and imported again still stacks).
#include <string>
#include <vector>

#include "catalog/catalog_adapter.hpp"
#include "catalog/catalog_import.hpp"
#include "domain/file_kind/file_kind.hpp"

namespace corlith::catalog {

namespace {

constexpr std::int64_t pair_window_seconds = 43200;

bool within_window(std::int64_t a, std::int64_t b) {
    // Unsigned difference: stored times may lie anywhere in the 64-bit range.
    const auto ua = static_cast<std::uint64_t>(a), ub = static_cast<std::uint64_t>(b);
    return (a >= b ? ua - ub : ub - ua) <= static_cast<std::uint64_t>(pair_window_seconds);
}

struct Partner {
    ImageId id;
    std::optional<GroupId> group;
    bool group_led_by_raw = false;  // the primary of its group is a RAW file
};

}  // namespace

CatalogResult<void> CatalogAdapter::stack_with_partners_locked(const ImportedFile& file,
                                                               const std::unordered_set<ImageId>& pending) {
    using file_kind::FileKind;
    const std::string name = last_component(file.path);
    const FileKind kind = file_kind::classify(name);
    if (kind == FileKind::Other) return {};

    std::int64_t time = 0;
    {
        auto stmt = conn_.prepare(
            "SELECT COALESCE(i.capture_time, i.last_modified), "
            "EXISTS (SELECT 1 FROM asset_group_members m WHERE m.image_id = i.image_id) "
            "FROM images i WHERE i.image_id = ?1");
        if (!stmt) return std::unexpected(db_error(stmt.error()));
        if (auto b = stmt->bind(1, static_cast<std::int64_t>(file.id)); !b) return std::unexpected(db_error(b.error()));
        auto row = stmt->step();
        if (!row) return std::unexpected(db_error(row.error()));
        if (!*row) return {};  // removed meanwhile
        auto cols = stmt->column_int64s<2>();
        if (!cols) return std::unexpected(db_error(cols.error()));
        if ((*cols)[1] != 0) return {};  // stacked already, by another import running at the same time
        time = (*cols)[0];
    }

    // The partners' names: the same stem with each extension of the other kind. NOCASE folds ASCII
    // letters only, as the stem comparison does.
    const std::string stem = file_kind::stem(name);
    std::vector<std::string> names;
    if (kind == FileKind::Raw) {
        names = {stem + ".jpg", stem + ".jpeg"};
    } else {
        for (std::string_view ext : file_kind::kRawExtensions) names.push_back(stem + "." + std::string(ext));
    }
    std::string sql =
        "SELECT i.image_id, COALESCE(i.capture_time, i.last_modified), m.group_id, p.file_name "
        "FROM images i LEFT JOIN asset_group_members m ON m.image_id = i.image_id "
        "LEFT JOIN asset_groups g ON g.group_id = m.group_id "
        "LEFT JOIN images p ON p.image_id = g.primary_image_id "
        "WHERE i.image_id <> ?1 AND i.file_name COLLATE NOCASE IN (";
    for (std::size_t k = 0; k < names.size(); ++k) sql += k == 0 ? "?" : ", ?";
    sql += ") ORDER BY i.image_id";
    std::vector<Partner> partners;
    {
        auto stmt = conn_.prepare(sql);
        if (!stmt) return std::unexpected(db_error(stmt.error()));
        std::vector<sqlite::Param> params{static_cast<std::int64_t>(file.id)};
        for (std::string& n : names) params.emplace_back(std::move(n));
        if (auto b = stmt->bind_all(params); !b) return std::unexpected(db_error(b.error()));
        for (;;) {
            auto row = stmt->step();
            if (!row) return std::unexpected(db_error(row.error()));
            if (!*row) break;
            auto id = stmt->column_int64(0);
            auto taken = stmt->column_int64(1);
            auto group = stmt->column_opt_int64(2);
            auto primary_name = stmt->column_opt_text(3);
            if (!id) return std::unexpected(db_error(id.error()));
            if (!taken) return std::unexpected(db_error(taken.error()));
            if (!group) return std::unexpected(db_error(group.error()));
            if (!primary_name) return std::unexpected(db_error(primary_name.error()));
            // A partner this import has not stored yet has no capture time to compare: it looks
            // for this file when its own turn comes.
            if (pending.contains(static_cast<ImageId>(*id)) || !within_window(time, *taken)) continue;
            partners.push_back({static_cast<ImageId>(*id), *group,
                                *primary_name && file_kind::classify(**primary_name) == FileKind::Raw});
        }
    }

    if (kind == FileKind::Jpeg) {
        // Every RAW file of the shot in no stack yet (a camera's and its DNG): one stack, the first
        // registered its primary.
        std::vector<ImageId> raws;
        for (const Partner& p : partners)
            if (!p.group) raws.push_back(p.id);
        if (raws.empty()) return {};
        std::vector<ImageId> members{file.id};
        members.insert(members.end(), raws.begin() + 1, raws.end());
        if (auto g = ensure_group_locked(raws.front(), members); !g) return std::unexpected(g.error());
        return {};
    }
    // A RAW file takes the first JPEG in no stack; without one it joins the stack another RAW file
    // of the shot made with its JPEG, since a JPEG can be in one stack only.
    for (const Partner& p : partners) {
        if (p.group) continue;
        if (auto g = ensure_group_locked(file.id, {p.id}); !g) return std::unexpected(g.error());
        return {};
    }
    for (const Partner& p : partners) {
        if (!p.group || !p.group_led_by_raw) continue;
        auto stmt = conn_.prepare("INSERT INTO asset_group_members (group_id, image_id) VALUES (?1, ?2)");
        if (!stmt) return std::unexpected(db_error(stmt.error()));
        if (auto b = stmt->bind(1, *p.group); !b) return std::unexpected(db_error(b.error()));
        if (auto b = stmt->bind(2, static_cast<std::int64_t>(file.id)); !b) return std::unexpected(db_error(b.error()));
        if (auto r = stmt->run(); !r) return std::unexpected(db_error(r.error()));
        return {};
    }
    return {};
}

}  // namespace corlith::catalog
