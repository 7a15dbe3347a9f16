// The preset store: one row per preset in the shared database file, the package kept whole as JSON
// text. One connection of its own behind a mutex; the store versions its two tables itself.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "application/ports/preset_store_port.hpp"
#include "sqlite/database.hpp"

namespace corlith::presets {

using ports::InternalPreset;
using ports::PresetId;
using ports::PresetPackage;
using ports::PresetResult;
using ports::PresetStoreError;
using ports::PresetSummary;

inline constexpr std::int64_t kPresetSchemaVersion = 1;

class PresetStoreAdapter final : public ports::PresetStorePort {
public:
    // Opens (creating when missing) and brings the tables to the current version.
    [[nodiscard]] static PresetResult<std::unique_ptr<PresetStoreAdapter>> open(const std::filesystem::path& path);

    [[nodiscard]] PresetResult<PresetId> save_preset(const PresetPackage& package) override;
    [[nodiscard]] PresetResult<std::vector<PresetSummary>> list_presets() override;
    [[nodiscard]] PresetResult<std::optional<PresetPackage>> load_preset(PresetId id) override;
    [[nodiscard]] PresetResult<void> delete_preset(PresetId id) override;

    // Closes the connection at shutdown, after the operation in progress; later operations fail.
    void close();

private:
    explicit PresetStoreAdapter(sqlite::Connection conn) : conn_(std::move(conn)) {}

    std::mutex mutex_;
    sqlite::Connection conn_;
};

}  // namespace corlith::presets
