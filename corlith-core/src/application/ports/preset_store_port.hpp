// The editing core's view of the preset store, the stored preset records and the store's error.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/edit/edit_settings.hpp"
#include "domain/errors/core_errors.hpp"

namespace corlith::ports {

using PresetId = std::uint64_t;

// A saved look: its key in the store (0 until the store assigns one), its name and its settings.
struct InternalPreset {
    PresetId preset_id = 0;
    std::string name;
    edit::EditSettings settings;
    std::int64_t created_at = 0;  // Unix seconds
    std::int64_t updated_at = 0;
    bool operator==(const InternalPreset&) const = default;
};

// The stored form of a preset, kept whole as JSON text in the store.
struct PresetPackage {
    std::uint32_t schema_version = 1;
    InternalPreset preset;
    std::string migration_log;
    std::optional<std::string> xmp;
    std::optional<std::vector<std::uint8_t>> preview;
    bool operator==(const PresetPackage&) const = default;
};

struct PresetSummary {
    PresetId preset_id = 0;
    std::string name;
    std::int64_t updated_at = 0;
    bool operator==(const PresetSummary&) const = default;
};

using ::corlith::errors::PresetStoreError;
using ::corlith::errors::preset_store_error_prefix;

// "prs_" and the decimal id.
std::string preset_id_text(PresetId id);

template <class T>
using PresetResult = std::expected<T, PresetStoreError>;

// Implementations are shared between worker threads and serialise their own use of the database.
class PresetStorePort {
public:
    virtual ~PresetStorePort() = default;

    [[nodiscard]] virtual PresetResult<PresetId> save_preset(const PresetPackage& package) = 0;
    // Newest save first.
    [[nodiscard]] virtual PresetResult<std::vector<PresetSummary>> list_presets() = 0;
    [[nodiscard]] virtual PresetResult<std::optional<PresetPackage>> load_preset(PresetId id) = 0;
    [[nodiscard]] virtual PresetResult<void> delete_preset(PresetId id) = 0;
};

}  // namespace corlith::ports
