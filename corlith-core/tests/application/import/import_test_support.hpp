// A catalog that registers what a folder holds as plain entries and records the stacks it is asked
// to make; every other operation is refused.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "application/import/raw_jpeg_pairing.hpp"
#include "application/ports/catalog_port.hpp"

namespace corlith::import::testing {

using ports::CatalogEntry;
using ports::CatalogError;
using ports::CatalogResult;
using ports::ImageId;

// Builds an entry with the name in both places that hold one. The copy into file_name must come
// before the move into the metadata, which leaves the argument's content unspecified. With the
// default time of 0, entries lie at the same moment, so a pairing test can turn on the names
// alone.
inline CatalogEntry entry(ImageId id, std::string name, std::int64_t last_modified = 0) {
    CatalogEntry e;
    e.image_id = id;
    e.file_name = name;
    e.metadata.file_name = std::move(name);
    e.last_modified = last_modified;
    return e;
}

// Stands in for the catalog in import and pairing tests. A test may set an error beforehand, runs
// the code, then reads the recorded calls from the public vectors. Those reads take no lock, so
// they belong after the work has ended.
class RecordingCatalog final : public ports::CatalogPort {
public:
    // Keeps the arguments as the caller passed them; the comparison lets a test check a whole list
    // of groups at once.
    struct Group {
        ImageId primary;
        std::vector<ImageId> members;
        bool operator==(const Group&) const = default;
    };

    // Entries for the RAW and JPEG files under the folder that no earlier call registered (the
    // images added), in walk order, numbered on from 1.
    CatalogResult<std::vector<CatalogEntry>> import_catalog_paths(const std::filesystem::path& folder,
                                                                  bool recursive) override {
        std::lock_guard lock(mutex_);
        // Recorded before the error check, so a refused import still shows up in the list.
        imports.emplace_back(folder, recursive);
        if (import_error) return std::unexpected(*import_error);
        std::vector<CatalogEntry> out;
        // The standard leaves the order of a directory walk unspecified, so a test should not rely
        // on which file gets which number.
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
            const std::string name = e.path().filename().native();
            // Skipped before the insert below, so folders and other file types use up no id.
            if (!e.is_regular_file() || classify_file_kind(name) == FileKind::Other) continue;
            // The insert both tests and records: it reports false for a path already known. Paths
            // are compared as spelled, so one file reached through two spellings would count
            // twice.
            if (!registered_.insert(e.path()).second) continue;
            // The size after the insert is the new id. With three files known, the next two get 4
            // and 5, and since nothing is ever erased no id repeats.
            out.push_back(entry(static_cast<ImageId>(registered_.size()), name));
        }
        return out;
    }
    CatalogResult<ports::GroupId> ensure_image_group(ImageId primary, const std::vector<ImageId>& members) override {
        std::lock_guard lock(mutex_);
        // A refused group leaves no record, unlike a refused import.
        if (group_error) return std::unexpected(*group_error);
        groups.push_back({primary, members});
        // The id is the group's position counted from 1.
        return static_cast<ports::GroupId>(groups.size());
    }

    std::vector<std::pair<std::filesystem::path, bool>> imports;
    std::vector<Group> groups;
    // Once set, an error is returned by each later call until the test resets it.
    std::optional<CatalogError> import_error;
    std::optional<CatalogError> group_error;

    // Not used by the import.
    CatalogResult<void> migrate_catalog_schema() override { return refused(); }
    CatalogResult<std::vector<CatalogEntry>> search_catalog_entries(const ports::CatalogQuery&) override { return refused(); }
    CatalogResult<std::optional<CatalogEntry>> load_catalog_entry(ImageId) override { return refused(); }
    CatalogResult<void> save_thumbnail(ImageId, const std::vector<std::uint8_t>&) override { return refused(); }
    CatalogResult<std::optional<std::vector<std::uint8_t>>> load_thumbnail(ImageId) override { return refused(); }
    CatalogResult<void> set_image_label_field(ImageId, std::optional<std::uint8_t>,
                                              std::optional<std::optional<std::uint8_t>>,
                                              std::optional<std::optional<bool>>) override {
        return refused();
    }
    CatalogResult<void> save_settings_json(ImageId, std::string_view) override { return refused(); }
    CatalogResult<std::optional<std::string>> load_settings_json(ImageId) override { return refused(); }
    CatalogResult<void> save_command_history(ImageId, std::string_view) override { return refused(); }
    CatalogResult<std::optional<std::string>> load_latest_command_history(ImageId) override { return refused(); }
    CatalogResult<std::uint64_t> count_images() override { return refused(); }
    CatalogResult<std::vector<std::filesystem::path>> list_catalog_folders() override { return refused(); }
    CatalogResult<void> remove_catalog_image(ImageId) override { return refused(); }
    CatalogResult<std::uint64_t> clear_catalog_images() override { return refused(); }
    CatalogResult<std::optional<ports::AssetGroup>> group_exists(ports::GroupId) override { return refused(); }
    CatalogResult<std::vector<ports::AssetGroup>> list_group_ids() override { return refused(); }
    CatalogResult<void> set_group_primary(ports::GroupId, ImageId) override { return refused(); }
    CatalogResult<void> set_stack_state(ports::GroupId, bool) override { return refused(); }

private:
    // Answers with an error and not an empty success, so an unplanned call to one of these
    // operations shows up in the caller's result.
    static std::unexpected<CatalogError> refused() { return std::unexpected(CatalogError::database("not used")); }
    // Guards the two recorded lists and the set of paths against calls from several threads.
    std::mutex mutex_;
    std::set<std::filesystem::path> registered_;
};

}  // namespace corlith::import::testing
