// Settings sync: copying chosen sections of one image's saved edit record onto other catalog
// images. The merge of one target and the carrying of local masks to an image of another size are
// pure functions here; the session runs them against the catalog (editor_session.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/edit/edit_settings.hpp"
#include "domain/edit/sync_records.hpp"

namespace corlith::session {

// One requested target of a sync.
struct SyncTargetRequest {
    std::uint64_t image_id = 0;
    edit::SyncPolicy policy = edit::SyncPolicy::Skip;
    bool operator==(const SyncTargetRequest&) const = default;
};

// The outcome for one target, in request order.
struct SyncResult {
    std::uint64_t image_id = 0;
    edit::SyncPolicy policy = edit::SyncPolicy::Skip;
    bool changed = false;  // the settings written differ from the target's settings before
    std::vector<std::string> warnings;
    std::optional<std::string> error;  // a sync fails as a whole, so this stays empty
    bool operator==(const SyncResult&) const = default;
};

// A target that a failed sync had already written and could not put back.
struct SyncRestoreFailure {
    std::uint64_t image_id = 0;
    std::string catalog_error;  // the catalog error's display text
    bool operator==(const SyncRestoreFailure&) const = default;
};

struct SyncError {
    enum class Kind : std::uint8_t { SourceHasNoSettings, Catalog, NoCategories };

    Kind kind = Kind::Catalog;
    std::uint64_t source_image_id = 0;  // SourceHasNoSettings
    std::string catalog_error;          // Catalog: the catalog error's display text
    // Catalog: targets written before the failure whose earlier settings could not be written back.
    std::vector<SyncRestoreFailure> unrestored;

    static SyncError source_has_no_settings(std::uint64_t id) { return {Kind::SourceHasNoSettings, id, {}, {}}; }
    static SyncError catalog(std::string text) { return {Kind::Catalog, 0, std::move(text), {}}; }
    static SyncError no_categories() { return {Kind::NoCategories, 0, {}, {}}; }

    // "Source image 7 has no saved edit settings", "Catalog error: " and the catalog error's text,
    // or "No categories selected for sync". A target left unrestored adds
    // "; could not restore image 7: " and that write's catalog error text.
    std::string display() const;
    bool operator==(const SyncError&) const = default;
};

// Where normalised source coordinates land on the target: (x * sx + ox, y * sy + oy).
struct MaskFit {
    float sx = 1;
    float sy = 1;
    float ox = 0;
    float oy = 0;
    bool operator==(const MaskFit&) const = default;
};

// The identity when the aspect ratios agree within 0.1 %, else the source frame scaled to fit
// inside the target frame and centred. Every size must be non-zero.
MaskFit mask_fit(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t target_width,
                 std::uint32_t target_height);

// Brush strokes and gradients carried to the target's frame (items that then lie outside it are
// dropped), never AI masks: each of those gets a warning. A size of 0 (unknown) carries nothing
// and gives one warning when the source has any local adjustment.
std::pair<edit::LocalAdjustments, std::vector<std::string>> transfer_local_masks(
    const edit::LocalAdjustments& source, std::uint32_t source_width, std::uint32_t source_height,
    std::uint32_t target_width, std::uint32_t target_height);

// The target with every selected section taken from the source ("overwrite") or combined with it
// ("merge"), and the mask transfer's warnings. Unselected sections, the schema version and the
// target's unknown members stay. A "skip" policy returns the target unchanged.
std::pair<edit::EditSettings, std::vector<std::string>> merge_into_target(
    const edit::EditSettings& source, const edit::EditSettings& target, const edit::SyncSelection& selection,
    edit::SyncPolicy policy, std::uint32_t source_width, std::uint32_t source_height, std::uint32_t target_width,
    std::uint32_t target_height);

bool any_section_selected(const edit::SyncSelection& selection);
// Every section selected.
edit::SyncSelection all_sections();

}  // namespace corlith::session
