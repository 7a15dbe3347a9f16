// The catalog store: images, their records, thumbnails, stacks and the full-text index, in one
// SQLite file shared with the other stores (each store keeps its own connection).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "application/ports/catalog_port.hpp"
#include "catalog/thumbnail.hpp"
#include "sqlite/database.hpp"

namespace corlith::catalog {

using ports::AssetGroup;
using ports::CatalogEntry;
using ports::CatalogError;
using ports::CatalogQuery;
using ports::CatalogResult;
using ports::GroupId;
using ports::ImageId;

// Receives the import's warnings (one line each, no newline).
using WarningSink = std::function<void(std::string_view)>;

struct CatalogOptions {
    // Embedded previews of camera RAW files; LibRaw's through the RAW decoder when none is given.
    std::shared_ptr<const RawThumbnailReader> raw_thumbnails;
    // Defaults to standard error.
    WarningSink warn;
};

inline constexpr std::int64_t current_schema_version = 2;
inline constexpr int busy_timeout_ms = 5000;

// What opening found and mended: the full-text table or a trigger of it was missing.
inline constexpr std::string_view kSearchIndexRebuilt =
    "The catalog's search index was missing; it has been rebuilt from the catalog's images.";

class CatalogAdapter final : public ports::CatalogPort {
public:
    // Creates missing folders, opens and configures the connection and migrates the schema.
    [[nodiscard]] static CatalogResult<std::unique_ptr<CatalogAdapter>> open(const std::filesystem::path& path,
                                                                CatalogOptions options = {});

    [[nodiscard]] CatalogResult<void> migrate_catalog_schema() override;
    [[nodiscard]] CatalogResult<std::vector<CatalogEntry>> import_catalog_paths(const std::filesystem::path& folder,
                                                                  bool recursive) override;
    [[nodiscard]] CatalogResult<std::vector<CatalogEntry>> search_catalog_entries(const CatalogQuery& query) override;
    [[nodiscard]] CatalogResult<std::optional<CatalogEntry>> load_catalog_entry(ImageId id) override;
    [[nodiscard]] CatalogResult<void> save_thumbnail(ImageId id, const std::vector<std::uint8_t>& jpeg) override;
    [[nodiscard]] CatalogResult<std::optional<std::vector<std::uint8_t>>> load_thumbnail(ImageId id) override;
    [[nodiscard]] CatalogResult<void> set_image_label_field(ImageId id, std::optional<std::uint8_t> rating,
                                              std::optional<std::optional<std::uint8_t>> color_label,
                                              std::optional<std::optional<bool>> flag) override;
    [[nodiscard]] CatalogResult<void> save_settings_json(ImageId id, std::string_view json) override;
    [[nodiscard]] CatalogResult<std::optional<std::string>> load_settings_json(ImageId id) override;
    [[nodiscard]] CatalogResult<void> save_command_history(ImageId id, std::string_view json) override;
    [[nodiscard]] CatalogResult<std::optional<std::string>> load_latest_command_history(ImageId id) override;
    [[nodiscard]] CatalogResult<std::uint64_t> count_images() override;
    [[nodiscard]] CatalogResult<std::vector<std::filesystem::path>> list_catalog_folders() override;
    [[nodiscard]] CatalogResult<void> remove_catalog_image(ImageId id) override;
    [[nodiscard]] CatalogResult<std::uint64_t> clear_catalog_images() override;
    [[nodiscard]] CatalogResult<GroupId> ensure_image_group(ImageId primary, const std::vector<ImageId>& members) override;
    [[nodiscard]] CatalogResult<std::optional<AssetGroup>> group_exists(GroupId id) override;
    [[nodiscard]] CatalogResult<std::vector<AssetGroup>> list_group_ids() override;
    [[nodiscard]] CatalogResult<void> set_group_primary(GroupId group, ImageId image) override;
    [[nodiscard]] CatalogResult<void> set_stack_state(GroupId group, bool expanded) override;
    [[nodiscard]] CatalogResult<std::optional<CatalogEntry>> find_catalog_entry_by_path(
        const std::filesystem::path& path) override;
    [[nodiscard]] CatalogResult<void> save_image_edits(ImageId id, std::string_view settings_json,
                                                       std::string_view history_json) override;

    // The thumbnail an import stores for a file, or nothing, with the size and shot it stores.
    FileThumbnail make_thumbnail(const std::filesystem::path& path) const;

    // Reads the shot of every image whose shot was never read (a catalog older than shots) and
    // stores it with its capture time, a few images at a time, each batch in one transaction and
    // read without the lock; returns when every such image is done or `stop` is set. An image whose
    // file is not there is left for a later pass. The number of images stored, or the database error
    // that ended the pass.
    [[nodiscard]] CatalogResult<std::uint64_t> fill_missing_shots(const std::atomic<bool>& stop);

    // What the last migration found wrong with the catalog and mended, one sentence each, for the
    // UI to show at start-up.
    const std::vector<std::string>& open_warnings() const { return open_warnings_; }

    // Closes the connection at shutdown, after the operation in progress; later operations fail
    // with the database layer's "closed" error.
    void close();

private:
    CatalogAdapter(sqlite::Connection conn, CatalogOptions options);

    // These run on the connection while the caller holds the lock.
    [[nodiscard]] CatalogResult<void> ensure_fts();
    [[nodiscard]] CatalogResult<void> write_schema_version(std::int64_t version);
    [[nodiscard]] CatalogResult<std::int64_t> count_schema_objects(const char* condition);
    void ensure_sort_indexes();
    [[nodiscard]] CatalogResult<std::optional<CatalogEntry>> load_entry_locked(ImageId id);
    [[nodiscard]] CatalogResult<AssetGroup> load_asset_group(GroupId id);

    void warn(std::string_view line) const;

    // The folder import's registration, reads and stacks (catalog_import_*.cpp).
    struct ImportedFile {
        std::string path;
        ImageId id;
        bool added = false;      // registered by this import
        bool thumbnail = false;  // has no thumbnail yet: one is made
        bool pairing = false;    // in no stack and may be paired by this import
        bool size = false;       // has no stored pixel size yet: it is read with the thumbnail
        bool shot = false;       // its shot has not been read yet
    };
    // Registers the candidates that are images, and notes which of those registered before lack
    // what an import makes for them. A file it refuses gets a warning, given to the sink after the
    // lock is released, and the import goes on; a database failure (locked, read-only, full) ends it.
    [[nodiscard]] CatalogResult<std::vector<ImportedFile>> register_files(const std::vector<std::string>& candidates);
    // The file as registered now (new or found), or nothing for a file that is no image or is
    // refused with `warning` set.
    [[nodiscard]] CatalogResult<std::optional<ImportedFile>> register_file_locked(const std::string& path, std::string& warning);
    // Reads each file for what it lacks on worker threads without the lock, and stores it a chunk
    // at a time under the lock, one transaction per chunk: the shot with the capture time it gives,
    // the size, the thumbnail, then the stacks of the chunk's files. Answers the entries of the
    // files this import added, read back after their chunk; a thumbnail that cannot be stored is a
    // warning naming the file; a stack that cannot be made ends the import with its error, its
    // chunk unwritten.
    [[nodiscard]] CatalogResult<std::vector<CatalogEntry>> complete_files(const std::vector<ImportedFile>& files);
    // Stacks a file whose shot is stored with its RAW or JPEG partners in the catalog: same stem,
    // taken within twelve hours, the RAW file the primary. `pending` holds the files of this import
    // not stored yet, whose capture times are not known.
    [[nodiscard]] CatalogResult<void> stack_with_partners_locked(const ImportedFile& file,
                                                                 const std::unordered_set<ImageId>& pending);
    // Makes a stack, or gives the one the primary is in (ensure_image_group inside the caller's
    // transaction).
    [[nodiscard]] CatalogResult<GroupId> ensure_group_locked(ImageId primary, const std::vector<ImageId>& members);
    // Writes what a read of the file gave: its size when it has one and `store_size`, its shot
    // (which marks it read) with the capture time it gives. Columns the read left empty keep their values.
    [[nodiscard]] sqlite::Result<void> store_read_locked(ImageId id, const FileThumbnail& read, bool store_size);

    sqlite::Connection conn_;
    std::mutex mutex_;
    CatalogOptions options_;
    std::vector<std::string> open_warnings_;
};

// The database layer's message as a Database error.
CatalogError db_error(const sqlite::Error& e);

// One result row of the entry statement as an entry; the first column that cannot be read fails it.
[[nodiscard]] CatalogResult<CatalogEntry> read_entry_row(const sqlite::Statement& row);

// The 26-column entry statement without a WHERE clause.
extern const std::string_view entry_statement;

// The parent folder of a stored file path ("" for a bare name); nothing for the root itself.
std::optional<std::string> parent_folder(std::string_view path);
// A comparison key for folders: components joined by "/", empty components and trailing "/" ignored.
std::string folder_key(std::string_view folder);

// A LIKE pattern that matches paths beginning with the folder text literally ("\" escapes).
std::string folder_like_pattern(std::string_view folder);

// The MATCH expression of a search text: each blank-separated word an FTS5 string (inner '"' doubled)
// matched as a prefix (a trailing '*' typed on it changes nothing), all words required. Nothing
// when the text holds no word.
std::optional<std::string> fts_match_expression(std::string_view text);

// The statement of a search and its parameters in binding order.
struct SearchStatement {
    std::string sql;
    std::vector<sqlite::Param> params;
};
SearchStatement search_statement(const CatalogQuery& query);

}  // namespace corlith::catalog
