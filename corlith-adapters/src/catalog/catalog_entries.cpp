// The read side: rows into entries, the search statement, one entry, the count and the folders.
#include <algorithm>
#include <limits>
#include <string>
#include <unordered_set>

#include "catalog/catalog_adapter.hpp"

namespace corlith::catalog {

#define ENTRY_COLUMNS                                                                                 \
    "SELECT i.image_id, i.file_path, i.file_name, i.file_size, i.rating, i.color_label, i.flag, "       \
    "i.last_modified, i.imported_at, m.width, m.height, m.camera_make, m.camera_model, m.lens_make, "  \
    "m.lens_model, m.iso, m.aperture, m.shutter_speed, m.focal_length, m.date_taken, m.gps_latitude, " \
    "m.gps_longitude, m.color_space, m.bits_per_sample, i.capture_time, i.capture_time_fallback "
#define ENTRY_JOIN " LEFT JOIN image_metadata m ON i.image_id = m.image_id"

const std::string_view entry_statement = ENTRY_COLUMNS "FROM images i" ENTRY_JOIN;

namespace {
// The folder pattern cannot use an index (LIKE folds case), and the planner, not knowing how few rows
// it keeps, would walk a sort index row by row; a plain scan and sort is far quicker. With a limit,
// only the ids of the page go through the sort, then its entries are read: a folder holding most of
// the catalog, sorted against the order of its rows, would otherwise carry every row through it.
constexpr std::string_view folder_entry_statement = ENTRY_COLUMNS "FROM images i NOT INDEXED" ENTRY_JOIN;
constexpr std::string_view folder_page_open = ENTRY_COLUMNS "FROM (SELECT i.image_id FROM images i NOT INDEXED";
constexpr std::string_view folder_page_close = ") AS page JOIN images i ON i.image_id = page.image_id" ENTRY_JOIN;
}  // namespace

namespace {

#define TRY_COL(var, expr)                                   \
    auto var = (expr);                                       \
    if (!var) return std::unexpected(db_error(var.error()))

template <class T>
std::optional<T> low_bits(const std::optional<std::int64_t>& v) {
    if (!v) return std::nullopt;
    return static_cast<T>(static_cast<std::uint64_t>(*v));
}

std::string_view sort_expression(ports::CatalogSortField field) {
    using F = ports::CatalogSortField;
    switch (field) {
        case F::CaptureTime: return "COALESCE(i.capture_time, i.last_modified)";
        case F::ImportTime: return "i.imported_at";
        case F::FileName: return "i.file_name COLLATE NOCASE";
        case F::ModifiedTime: return "i.last_modified";
        case F::Rating: return "i.rating";
        case F::Flag: return "i.flag";
        case F::ColorLabel: return "i.color_label";
    }
    return "i.imported_at";
}

// Keys read through one of the sort index pairs. Their ties come in ascending image id, as the scan and
// sort they replace returned them; the id makes the one index of the requested direction the only one
// that gives the order, so the planner cannot walk the other backwards and reverse the ties.
bool tie_broken_by_id(ports::CatalogSortField field) {
    using F = ports::CatalogSortField;
    return field != F::ImportTime && field != F::Rating;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '\0';
}

CatalogResult<std::vector<CatalogEntry>> collect_entries(sqlite::Statement& stmt) {
    std::vector<CatalogEntry> out;
    for (;;) {
        auto row = stmt.step();
        if (!row) return std::unexpected(db_error(row.error()));
        if (!*row) break;
        auto entry = read_entry_row(stmt);
        if (!entry) return std::unexpected(entry.error());
        out.push_back(std::move(*entry));
    }
    return out;
}

}  // namespace

CatalogResult<CatalogEntry> read_entry_row(const sqlite::Statement& row) {
    CatalogEntry e;
    TRY_COL(id, row.column_int64(0));
    TRY_COL(path, row.column_text(1));
    TRY_COL(name, row.column_text(2));
    TRY_COL(size, row.column_int64(3));
    TRY_COL(rating, row.column_int64(4));
    TRY_COL(label, row.column_opt_int64(5));
    TRY_COL(flag, row.column_opt_int64(6));
    e.image_id = static_cast<ImageId>(*id);
    e.file_path = std::filesystem::path(*path);
    e.file_name = *name;
    e.file_size = static_cast<std::uint64_t>(*size);
    e.rating = static_cast<std::uint8_t>(static_cast<std::uint64_t>(*rating));
    e.color_label = low_bits<std::uint8_t>(*label);
    if (*flag) e.flag = **flag != 0;

    auto& m = e.metadata;
    TRY_COL(width, row.column_opt_int64(9));
    TRY_COL(height, row.column_opt_int64(10));
    TRY_COL(camera_make, row.column_opt_text(11));
    TRY_COL(camera_model, row.column_opt_text(12));
    TRY_COL(lens_make, row.column_opt_text(13));
    TRY_COL(lens_model, row.column_opt_text(14));
    TRY_COL(iso, row.column_opt_int64(15));
    TRY_COL(aperture, row.column_opt_real(16));
    TRY_COL(shutter, row.column_opt_text(17));
    TRY_COL(focal, row.column_opt_real(18));
    TRY_COL(date_taken, row.column_opt_text(19));
    TRY_COL(lat, row.column_opt_real(20));
    TRY_COL(lon, row.column_opt_real(21));
    TRY_COL(color_space, row.column_opt_text(22));
    TRY_COL(bits, row.column_opt_int64(23));
    m.file_path = e.file_path;
    m.file_name = e.file_name;
    m.width = low_bits<std::uint32_t>(*width).value_or(0);
    m.height = low_bits<std::uint32_t>(*height).value_or(0);
    m.camera_make = *camera_make;
    m.camera_model = *camera_model;
    m.lens_make = *lens_make;
    m.lens_model = *lens_model;
    m.iso = low_bits<std::uint32_t>(*iso);
    if (*aperture) m.aperture = static_cast<float>(**aperture);
    m.shutter_speed = *shutter;
    if (*focal) m.focal_length = static_cast<float>(**focal);
    m.date_taken = *date_taken;
    m.gps_latitude = *lat;
    m.gps_longitude = *lon;
    m.color_space = *color_space;
    m.bits_per_sample = low_bits<std::uint16_t>(*bits);

    TRY_COL(modified, row.column_int64(7));
    TRY_COL(imported, row.column_int64(8));
    TRY_COL(capture, row.column_int64(24));
    TRY_COL(fallback, row.column_int64(25));
    e.last_modified = *modified;
    e.imported_at = *imported;
    e.capture_time = *capture > 0 ? *capture : 0;
    e.capture_time_fallback = *fallback != 0;
    return e;
}

std::string folder_like_pattern(std::string_view folder) {
    std::string out;
    out.reserve(folder.size() + 1);
    for (char c : folder) {
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    out += '%';
    return out;
}

std::optional<std::string> fts_match_expression(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_blank(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !is_blank(text[i])) ++i;
        if (i == start) break;
        std::string_view word = text.substr(start, i - start);
        // The search runs as the user types, so every word is a prefix; a typed "*" says so again.
        if (word.back() == '*') word.remove_suffix(1);
        // Strings side by side are FTS5's implicit AND, which also passes over a word the tokenizer
        // makes nothing of (a lone "-"), where an explicit AND would match no image at all.
        if (!out.empty()) out += ' ';
        out += '"';
        for (char c : word) {
            if (c == '"') out += '"';
            out += c;
        }
        out += "\"*";
    }
    if (out.empty()) return std::nullopt;
    return out;
}

SearchStatement search_statement(const CatalogQuery& query) {
    SearchStatement s;
    std::string where = " WHERE 1=1";
    // A text without a word filters nothing, like an absent one.
    if (auto match = query.text ? fts_match_expression(*query.text) : std::nullopt) {
        where += " AND i.image_id IN (SELECT rowid FROM images_fts WHERE images_fts MATCH ?)";
        s.params.emplace_back(std::move(*match));
    }
    if (query.min_rating) {
        where += " AND i.rating >= ?";
        s.params.emplace_back(std::int64_t{*query.min_rating});
    }
    // The "+" keeps the planner off the label and flag sort indexes for these filters, unless the
    // search sorts by that key: a value most images share is found faster by walking the requested
    // order than by a lookup and a sort.
    using F = ports::CatalogSortField;
    if (query.color_label) {
        where += query.sort == F::ColorLabel ? " AND i.color_label = ?" : " AND +i.color_label = ?";
        s.params.emplace_back(std::int64_t{*query.color_label});
    }
    if (query.flag) {
        where += query.sort == F::Flag ? " AND i.flag = ?" : " AND +i.flag = ?";
        s.params.emplace_back(std::int64_t{*query.flag ? 1 : 0});
    }
    if (query.folder) {
        // The folder text matches literally: wildcards in it are escaped.
        where += " AND i.file_path LIKE ? ESCAPE '\\'";
        s.params.emplace_back(folder_like_pattern(*query.folder));
    }
    std::string order = " ORDER BY ";
    if (query.sort) {
        order += sort_expression(*query.sort);
        order += query.sort_descending ? " DESC" : " ASC";
        if (tie_broken_by_id(*query.sort)) order += ", i.image_id";
    } else {
        order += "i.imported_at DESC";
    }
    if (query.limit) {
        // A cap beyond what SQLite counts to caps nothing.
        s.params.emplace_back(static_cast<std::int64_t>(
            std::min<std::uint64_t>(*query.limit, std::numeric_limits<std::int64_t>::max())));
    }
    const std::string_view limit = query.limit ? " LIMIT ?" : "";

    if (query.folder && query.limit) {
        // The page keeps the sort's order, and so its ties, through the second sort.
        s.sql.append(folder_page_open).append(where).append(order).append(limit).append(folder_page_close).append(order);
    } else {
        s.sql.append(query.folder ? folder_entry_statement : entry_statement).append(where).append(order).append(limit);
    }
    return s;
}

CatalogResult<std::vector<CatalogEntry>> CatalogAdapter::search_catalog_entries(const CatalogQuery& query) {
    std::lock_guard lock(mutex_);
    const SearchStatement s = search_statement(query);
    auto stmt = conn_.prepare(s.sql);
    if (!stmt) return std::unexpected(db_error(stmt.error()));
    if (auto r = stmt->bind_all(s.params); !r) return std::unexpected(db_error(r.error()));
    return collect_entries(*stmt);
}

CatalogResult<std::optional<CatalogEntry>> CatalogAdapter::load_entry_locked(ImageId id) {
    std::string sql(entry_statement);
    sql += " WHERE i.image_id = ?1";
    auto stmt = conn_.prepare(sql);
    if (!stmt) return std::unexpected(db_error(stmt.error()));
    if (auto r = stmt->bind(1, static_cast<std::int64_t>(id)); !r) return std::unexpected(db_error(r.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(db_error(row.error()));
    if (!*row) return std::optional<CatalogEntry>{};
    auto entry = read_entry_row(*stmt);
    if (!entry) return std::unexpected(entry.error());
    return std::optional<CatalogEntry>(std::move(*entry));
}

CatalogResult<std::optional<CatalogEntry>> CatalogAdapter::load_catalog_entry(ImageId id) {
    std::lock_guard lock(mutex_);
    return load_entry_locked(id);
}

CatalogResult<std::uint64_t> CatalogAdapter::count_images() {
    std::lock_guard lock(mutex_);
    auto stmt = conn_.prepare("SELECT COUNT(*) FROM images");
    if (!stmt) return std::unexpected(db_error(stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(db_error(row.error()));
    if (!*row) return std::uint64_t{0};
    auto n = stmt->column_int64(0);
    if (!n) return std::unexpected(db_error(n.error()));
    return static_cast<std::uint64_t>(*n);
}

std::optional<std::string> parent_folder(std::string_view path) {
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;  // a trailing separator does not count
    if (end == 0) return std::nullopt;  // only a root (or nothing): no parent
    const auto slash = path.rfind('/', end - 1);
    if (slash == std::string_view::npos) return std::string();  // a bare name: the empty path
    std::size_t cut = slash;
    while (cut > 0 && path[cut - 1] == '/') --cut;
    if (cut == 0) return std::string("/");
    return std::string(path.substr(0, cut));
}

std::string folder_key(std::string_view folder) {
    std::string key;
    if (!folder.empty() && folder.front() == '/') key.push_back('/');
    std::size_t i = 0;
    while (i < folder.size()) {
        while (i < folder.size() && folder[i] == '/') ++i;
        const std::size_t start = i;
        while (i < folder.size() && folder[i] != '/') ++i;
        if (i > start) {
            if (key.size() > 1 || (key.size() == 1 && key[0] != '/')) key += '/';
            key.append(folder.substr(start, i - start));
        }
    }
    return key;
}

CatalogResult<std::vector<std::filesystem::path>> CatalogAdapter::list_catalog_folders() {
    std::lock_guard lock(mutex_);
    auto stmt = conn_.prepare("SELECT DISTINCT file_path FROM images ORDER BY file_path");
    if (!stmt) return std::unexpected(db_error(stmt.error()));
    std::vector<std::filesystem::path> out;
    // Folders compare component by component; a set of normalised keys keeps this linear, and the
    // sorted paths bring a folder's files together, so a repeat of the last parent skips the set.
    std::unordered_set<std::string> seen;
    std::string last_parent;
    bool have_last = false;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(db_error(row.error()));
        if (!*row) break;
        auto path = stmt->column_text_view(0);
        if (!path) return std::unexpected(db_error(path.error()));
        auto parent = parent_folder(*path);
        if (!parent) continue;
        if (have_last && *parent == last_parent) continue;
        if (seen.insert(folder_key(*parent)).second) out.emplace_back(*parent);
        last_parent = std::move(*parent);
        have_last = true;
    }
    return out;
}

}  // namespace corlith::catalog
