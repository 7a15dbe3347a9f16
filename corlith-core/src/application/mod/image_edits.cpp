// Edits that stay with their image: finding or registering the catalog entry of a file being
// opened, loading its stored settings and history into the engine and the history, and writing them
// back after every change the history records.
#include "application/mod/image_edits.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "application/mod/editor_session.hpp"
#include "application/mod/export_batch.hpp"
#include "application/mod/layer_mask_files.hpp"
#include "application/ports/catalog_path.hpp"
#include "domain/command/stored_history.hpp"
#include "domain/edit/flat_params.hpp"
#include "domain/model/render_params.hpp"

namespace corlith::session {
namespace {

namespace fs = std::filesystem;

// A name's position is its index in the record's HSL arrays, and its text is part of the parameter
// name, so reordering this list would attach settings to the wrong band.
constexpr std::array<std::string_view, 8> kHslBands{"red", "orange", "yellow", "green",
                                                    "aqua", "blue", "purple", "magenta"};
constexpr std::array<std::string_view, 3> kHslParts{"hue", "saturation", "luminance"};

// Each HSL parameter with the record's number that holds the same setting.
template <class F>
void for_each_hsl(edit::EditSettings& record, F&& f) {
    // In the order of kHslParts, because one part index picks both the name and the array.
    const std::array<std::array<float, 8>*, 3> parts{&record.hsl.hue, &record.hsl.saturation, &record.hsl.luminance};
    for (std::size_t band = 0; band < kHslBands.size(); ++band) {
        for (std::size_t part = 0; part < kHslParts.size(); ++part) {
            const std::string name = "hsl_" + std::string(kHslBands[band]) + "_" + std::string(kHslParts[part]);
            // Band 1 with part 2 pairs "hsl_orange_luminance" with luminance[1]. A name that does
            // not parse is skipped.
            if (auto id = model::parse_param_id(name)) f(*id, (*parts[part])[band]);
        }
    }
}

// The parameters a command sets go back to their defaults.
void reset_what_it_sets(dag::NodeParams& params, dag::NodeParams& defaults, const edit::Command& command) {
    if (const auto* tone = std::get_if<edit::cmd::AdjustTone>(&command)) {
        // Only the ids of the deltas count, not their values, so a parameter set by several
        // commands can be reset repeatedly with the same result. An id that does not parse is
        // passed over.
        for (const edit::ParameterDelta& d : tone->deltas) {
            const std::optional<model::ParamId> id = model::parse_param_id(d.param_id);
            if (!id) continue;
            // The lookup in defaults is not checked: it relies on an id that has a member in
            // params having the same member in defaults.
            if (float* to = model::numeric_member(params, *id)) *to = *model::numeric_member(defaults, *id);
            else if (model::CurvePoints* curve = model::curve_member(params, *id)) *curve = *model::curve_member(defaults, *id);
        }
    } else if (std::holds_alternative<edit::cmd::CropRotate>(command)) {
        // A crop command resets the whole geometry, so edges, rotation and flips go back together.
        params.crop_left = defaults.crop_left;
        params.crop_top = defaults.crop_top;
        params.crop_right = defaults.crop_right;
        params.crop_bottom = defaults.crop_bottom;
        params.rotation = defaults.rotation;
        params.flip_horizontal = defaults.flip_horizontal;
        params.flip_vertical = defaults.flip_vertical;
    } else if (std::holds_alternative<edit::cmd::WhiteBalance>(command)) {
        params.temperature = defaults.temperature;
        params.tint = defaults.tint;
    }
}

std::string catalog_text(const ports::CatalogError& e) { return "Catalog error: " + e.display(); }

}  // namespace

// Lays the engine's parameters over a copy of the record. What the parameters do not hold, such as
// the list of AI masks, passes through unchanged, which is why callers must start from the right
// record and not from an empty one.
edit::EditSettings settings_with_params(edit::EditSettings record, const dag::NodeParams& params) {
    for (std::size_t i = 0; i < model::kParamIdCount; ++i) {
        const auto id = static_cast<model::ParamId>(i);
        float* to = edit::flat_field(record, id);
        const float* from = model::numeric_member(params, id);
        // An id without a flat field in the record or without a number in the parameters is passed
        // over here; HSL, curves and geometry are written separately below.
        if (to != nullptr && from != nullptr) *to = *from;
    }
    for_each_hsl(record, [&](model::ParamId id, float& to) {
        if (const float* from = model::numeric_member(params, id)) to = *from;
    });
    record.tone_curve.points = params.tone_curve_points;
    record.tone_curve.points_r = params.tone_curve_r;
    record.tone_curve.points_g = params.tone_curve_g;
    record.tone_curve.points_b = params.tone_curve_b;

    edit::CropRotation& g = record.crop_rotation;
    // The record's rectangle stays as it is when it still gives the engine's edges: taken back from
    // the edges, its width and height could differ in the last bit.
    const edit::CropRect& c = g.crop;
    // The record keeps a position and a size, the engine four edges. With x 0.25 and width 0.5,
    // edges at 0.25 and 0.75 match and leave the rectangle alone, while a right edge at 0.875
    // makes it be computed anew.
    if (c.x != params.crop_left || c.y != params.crop_top || c.x + c.width != params.crop_right ||
        c.y + c.height != params.crop_bottom) {
        g.crop = crop_rotation_of(params).crop;
    }
    g.rotation_degrees = params.rotation;
    g.flip_horizontal = params.flip_horizontal;
    g.flip_vertical = params.flip_vertical;
    return record;
}

// Searches from the back, so an image listed twice gets its last "after". Null means that the
// command is no sync or holds no resulting settings for this image. The pointer leads into the
// command and is valid only as long as the command is.
const edit::EditSettings* synced_settings_of(const edit::Command& command, std::uint64_t image) {
    const auto* sync = std::get_if<edit::cmd::SyncSettings>(&command);
    if (sync == nullptr) return nullptr;
    for (auto t = sync->targets.rbegin(); t != sync->targets.rend(); ++t) {
        if (t->image_id == image && t->after) return &*t->after;
    }
    return nullptr;
}

// Finds the settings from which the stored history starts. Without a sync of this image, these are
// the stored settings with every parameter the history sets put back to its default. With one, the
// snapshot taken before the first such sync is the starting point, and only the entries ahead of
// that sync are reset. For tone, sync, tone, end becomes 1: the first tone change is reset in the
// snapshot, and the last one is ignored because the snapshot predates it.
edit::EditSettings history_base(const edit::EditSettings& stored, std::span<const command::StoredHistoryEntry> history,
                                std::uint64_t image) {
    const edit::EditSettings* start = &stored;
    edit::EditSettings before_sync;
    std::size_t end = history.size();
    // Setting end to i also ends the loop, so later syncs are not looked at.
    for (std::size_t i = 0; i < history.size() && end == history.size(); ++i) {
        const auto* sync = std::get_if<edit::cmd::SyncSettings>(&history[i].command);
        if (sync == nullptr || synced_settings_of(history[i].command, image) == nullptr) continue;
        // The first target is wanted here, since its "before" precedes the whole sync. The search
        // cannot come up empty, because synced_settings_of has just found a target with this id.
        const auto first = std::find_if(sync->targets.begin(), sync->targets.end(),
                                        [&](const edit::SyncTargetSnapshot& t) { return t.image_id == image; });
        // A target without a "before" snapshot is taken to have had default settings.
        before_sync = first->before ? *first->before : edit::default_edit_settings();
        start = &before_sync;
        end = i;
    }
    dag::NodeParams params = engine_for_settings(*start).params;
    dag::NodeParams defaults;
    for (std::size_t i = 0; i < end; ++i) reset_what_it_sets(params, defaults, history[i].command);
    return settings_with_params(*start, params);
}

// ---- The session's side ----

std::optional<std::uint64_t> EditorSession::catalog_id_of_image(ImageId id) const {
    // infos_lock_ guards catalog_ids_ too; the id is copied out, so nothing refers to the map
    // after the lock is released.
    std::shared_lock lock(infos_lock_);
    auto it = catalog_ids_.find(id);
    if (it == catalog_ids_.end()) return std::nullopt;
    return it->second;
}

// Looks for an existing entry under up to three spellings of the path and imports the file only
// when none matches. Any catalog error ends the search at once, so a failed lookup is not mistaken
// for an absent entry and does not lead to an import.
std::expected<std::uint64_t, image::ImageError> EditorSession::catalog_entry_for(const fs::path& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec).lexically_normal();
    const fs::path canonical = ports::catalog_file_path(path);
    const auto failed = [](const ports::CatalogError& e) {
        return std::unexpected(image::ImageError::io(catalog_text(e)));
    };
    // Entries are registered under their canonical path; one stored before that may carry the
    // spelling the file was opened by.
    std::vector<fs::path> spellings{canonical};
    for (const fs::path& p : {absolute, path}) {
        // Equal spellings are searched once: a path that is already absolute and canonical costs a
        // single lookup.
        if (std::find(spellings.begin(), spellings.end(), p) == spellings.end()) spellings.push_back(p);
    }
    // The canonical spelling comes first, so its entry wins when another spelling has one as well.
    for (const fs::path& p : spellings) {
        auto found = catalog_->find_catalog_entry_by_path(p);
        if (!found) return failed(found.error());
        if (*found) return (*found)->image_id;
    }
    // Added in place, as a folder import adds it: with its thumbnail, nothing copied.
    if (auto imported = catalog_->import_catalog_paths(canonical, true); !imported) return failed(imported.error());
    // The id is obtained by a second lookup. An import can succeed and still leave no entry for
    // this path, which is reported as an error below.
    auto found = catalog_->find_catalog_entry_by_path(canonical);
    if (!found) return failed(found.error());
    if (!*found) {
        return std::unexpected(image::ImageError::io(
            "Catalog error: " + canonical.string() + " cannot be added to the catalog, so its edits could not be kept"));
    }
    return (*found)->image_id;
}

// Reads the record, the history and the mask pixels of one image without touching the engine or
// the open session. An absent record or history is no error and leaves that part as ImageEdits
// starts out, but a failed read or an unreadable history fails the whole load.
std::expected<ImageEdits, image::ImageError> EditorSession::load_image_edits(std::uint64_t catalog_id) {
    ImageEdits edits;
    edits.catalog_id = catalog_id;
    auto settings = catalog_->load_edit_settings(catalog_id);
    if (!settings) return std::unexpected(image::ImageError::io(catalog_text(settings.error())));
    if (*settings) edits.settings = std::move(**settings);
    auto history = catalog_->load_latest_command_history(catalog_id);
    if (!history) return std::unexpected(image::ImageError::io(catalog_text(history.error())));
    if (*history) {
        auto entries = command::read_stored_history(**history);
        if (!entries) {
            return std::unexpected(image::ImageError::io("Catalog error: the stored history of " +
                                                         image::image_id_text(catalog_id) + " cannot be read: " + entries.error()));
        }
        edits.history = std::move(*entries);
    }
    for (const edit::AiMaskRef& ref : edits.settings.local_adjustments.ai_masks) {
        std::optional<dag::AiMask> mask;
        // With no mask folder set, every reference ends up in masks_without_pixels.
        if (!layer_masks_.empty()) mask = read_layer_mask(layer_masks_, catalog_id, ref.mask_id);
        if (!mask) {
            // The reference is kept so that a later save can write it back into the record;
            // otherwise saving would drop the mask from the image.
            edits.masks_without_pixels.push_back(ref);
            continue;
        }
        // The record overrides what came with the pixels. Pixels are written only while their file
        // does not exist, so later changes to label, parameters, inversion or target are found in
        // the record alone.
        mask->label = ref.label;
        mask->params = ref.adjustment_params;
        mask->invert = ref.invert;
        mask->target = ref.target;
        mask->made_by_model = ref.made_by_model;
        edits.masks.push_back(std::move(*mask));
    }
    return edits;
}

// Makes loaded edits the open ones. The base, the engine contents and the labels are worked out
// before any lock is taken; history, engine and open_ are then exchanged one after the other under
// edit_order_.
void EditorSession::install_edits(ImageEdits edits) {
    edit::EditSettings base =
        edits.catalog_id ? history_base(edits.settings, edits.history, *edits.catalog_id) : edits.settings;
    dag::NodeParams base_params = engine_for_settings(base).params;
    // The picture comes from the stored record itself; the replay below serves only to name
    // entries.
    dag::DagEngine shown = engine_for_settings(edits.settings);
    // A history stored without labels names its entries by replaying it from where it starts.
    dag::DagEngine replay;
    replay.params = base_params;
    for (command::StoredHistoryEntry& e : edits.history) {
        // The label is made before the entry is applied, because describe_command is given the
        // crop that stood until then.
        if (!e.label) e.label = command::describe_command(e.command, crop_rotation_of(replay.params));
        (void)apply_entry(replay, e.command, edits.catalog_id);  // it was applied once already
    }
    // Held until open_ is set: save_open_edits_text gathers its data under the same lock, so it
    // cannot combine the new history with the previous image's catalog id.
    std::lock_guard order(edit_order_);
    {
        std::unique_lock lock(history_lock_);
        history_.restore(std::move(edits.history));
    }
    {
        std::unique_lock lock(engine_lock_);
        engine_.params = std::move(shown.params);
        engine_.layers = std::move(shown.layers);
        // Must follow the assignment of the layers, which would replace the masks.
        for (dag::AiMask& mask : edits.masks) push_local_adjustment(engine_.layers, std::move(mask));
        engine_.dirty = true;
    }
    open_ = {edits.catalog_id, std::move(base), std::move(base_params), std::move(edits.masks_without_pixels)};
}

// Adds a command to the history and, when that pushes out the oldest entry, folds the lost entry
// into the base. It changes open_ without taking edit_order_, so the caller has to hold it.
// Without the folding, the next rebuild would lose the dropped entry's effect.
CommandId EditorSession::record_locked(edit::Command command, std::optional<std::string> label) {
    std::optional<CommandHistoryEntry> oldest;
    CommandId id = 0;
    bool dropped = false;
    {
        std::unique_lock lock(history_lock_);
        // Only a full history with nothing undone can lose its oldest entry to this push.
        if (history_.size() == command::kMaxHistoryEntries && history_.cursor() >= 0) oldest = *history_.oldest();
        id = label ? history_.push_command(std::move(command), std::move(*label)) : history_.push_command(std::move(command));
        // Comparing ids shows whether the entry really went: if the oldest was 7 before the push
        // and is 8 after it, entry 7 has to be folded in.
        dropped = oldest && (history_.oldest() == nullptr || history_.oldest()->id != oldest->id);
    }
    if (dropped) {
        // Its effect stays: the history now starts from what it led to.
        const edit::EditSettings* synced =
            open_.catalog_id ? synced_settings_of(oldest->command, *open_.catalog_id) : nullptr;
        if (synced != nullptr) {
            // A sync replaces the whole record, so nothing of the former base is carried over.
            open_.base = *synced;
        } else {
            // A separate engine keeps the folding away from the picture on screen.
            dag::DagEngine scratch;
            scratch.params = open_.base_params;
            // It was applied once already; a command that cannot be applied changes nothing here.
            (void)apply_command_to_engine(scratch, oldest->command);
            open_.base = settings_with_params(std::move(open_.base), scratch.params);
        }
        // Derived again from the new base, since rebuild_engine starts from these parameters and
        // the two must agree.
        open_.base_params = engine_for_settings(open_.base).params;
    }
    return id;
}

// A sync that holds settings for the open image sets the parameters outright; any other command,
// or a call without an open image, goes to apply_command_to_engine. The sync branch leaves the
// layers alone.
HistoryResult<> EditorSession::apply_entry(dag::DagEngine& engine, const edit::Command& command,
                                           std::optional<std::uint64_t> open_image) {
    if (open_image) {
        if (const edit::EditSettings* synced = synced_settings_of(command, *open_image)) {
            engine.params = engine_for_settings(*synced).params;
            engine.dirty = true;
            return {};
        }
    }
    return apply_command_to_engine(engine, command);
}

// Takes no lock itself: the caller holds edit_order_ for open_ and engine_lock_ for the engine, as
// rebuild_engine does.
HistoryResult<> EditorSession::apply_entry_locked(const edit::Command& command) {
    return apply_entry(engine_, command, open_.catalog_id);
}

// Recomputes the engine's parameters by replaying the applied entries over the base. It stops at
// the first entry that fails, with the earlier ones already in effect. It does not reset the
// layers first.
HistoryResult<> EditorSession::rebuild_engine() {
    std::lock_guard order(edit_order_);
    command::HistorySnapshot snapshot;
    {
        std::shared_lock lock(history_lock_);
        snapshot = history_.entries();
    }
    std::unique_lock lock(engine_lock_);
    engine_.params = open_.base_params;
    engine_.dirty = true;
    // The cursor is the index of the last applied entry: 1 replays entries 0 and 1, and -1 replays
    // none and leaves the base.
    for (std::int64_t i = 0; i <= snapshot.cursor; ++i) {
        if (auto applied = apply_entry_locked(snapshot.entries[static_cast<std::size_t>(i)].command); !applied)
            return applied;
    }
    return {};
}

// Stores the open image's record, masks and applied history. The data is copied under the locks,
// while serialization, mask writing and the catalog call run after their release. Without a
// catalog id it succeeds and writes nothing. The error text has no "Catalog error: " in front, as
// change_layers and save_open_edits add it.
std::expected<void, std::string> EditorSession::save_open_edits_text() {
    std::uint64_t id = 0;
    edit::EditSettings record;
    command::HistorySnapshot snapshot;
    dag::NodeParams params;
    // The AI mask layers the engine shows, and those of them whose pixels are not kept yet (a
    // mask's pixels never change once it is made).
    std::vector<edit::AiMaskRef> masks;
    std::vector<dag::AiMask> unkept;
    {
        std::lock_guard order(edit_order_);
        if (!open_.catalog_id) return {};
        id = *open_.catalog_id;
        record = open_.base;
        {
            std::shared_lock lock(history_lock_);
            snapshot = history_.entries();
        }
        std::shared_lock lock(engine_lock_);
        params = engine_.params;
        // Without a mask folder the list is not gathered, and the record keeps the masks named by
        // the base or the last sync.
        if (!layer_masks_.empty()) {
            for (const dag::LocalAdjustmentLayer& layer : engine_.layers) {
                const auto* mask = std::get_if<dag::AiMask>(&layer);
                if (mask == nullptr) continue;
                masks.push_back({mask->id, mask->label, mask->params, mask->invert, mask->target, mask->made_by_model});
                std::error_code ec;
                // A check that fails counts as "not there", so the pixels are written again rather
                // than assumed kept.
                if (!fs::exists(layer_mask_file(layer_masks_, id, mask->id), ec)) unkept.push_back(*mask);
            }
            masks.insert(masks.end(), open_.masks_without_pixels.begin(), open_.masks_without_pixels.end());
        }
    }
    // A cursor of 2 gives three entries and -1 an empty span; undone entries are not stored.
    const std::span<const CommandHistoryEntry> applied(snapshot.entries.data(), static_cast<std::size_t>(snapshot.cursor + 1));
    for (const CommandHistoryEntry& e : applied) {
        // The last applied sync wins. After a sync and a tone change, the record is the synced one
        // with the engine's current parameters laid over it.
        if (const edit::EditSettings* synced = synced_settings_of(e.command, id)) record = *synced;
    }
    // What the engine shows, over what the history's syncs made of the rest of the record.
    record = settings_with_params(std::move(record), params);
    // Every caller takes the change back when it is not stored.
    constexpr std::string_view taken_back = " (the change was not saved and has been taken back)";
    if (!layer_masks_.empty()) {
        record.local_adjustments.ai_masks = std::move(masks);
        // Pixels go before the record, so that a stored record does not name a new mask whose file
        // could not be written.
        for (const dag::AiMask& mask : unkept) {
            if (auto kept = write_layer_mask(layer_masks_, id, mask); !kept)
                return std::unexpected(kept.error() + std::string(taken_back));
        }
    }
    auto settings_text = edit::serialize_edit_settings_json(record);
    if (!settings_text)
        return std::unexpected("Edit settings serialization failed: " + settings_text.error() + std::string(taken_back));
    if (auto saved = catalog_->save_image_edits(id, *settings_text, command::stored_history_text(applied)); !saved) {
        // No record names the pixels just written (the image may have left the catalog).
        for (const dag::AiMask& mask : unkept) remove_layer_mask(layer_masks_, id, mask.id);
        return std::unexpected(saved.error().display() + std::string(taken_back));
    }
    return {};
}

// Runs a change on the engine and saves it, or puts the old layers back when the save fails.
// edits_ is held from start to end, so no other change_layers call comes between. The change runs
// under engine_lock_ and must not take that lock again.
std::expected<void, std::string> EditorSession::change_layers(const std::function<void(dag::DagEngine&)>& change) {
    std::unique_lock edits(edits_);
    std::vector<dag::LocalAdjustmentLayer> before;
    std::vector<std::string> gone;
    {
        std::unique_lock lock(engine_lock_);
        before = engine_.layers;
        change(engine_);
        for (const dag::LocalAdjustmentLayer& layer : before) {
            if (!std::holds_alternative<dag::AiMask>(layer)) continue;
            const std::string& id = dag::layer_id(layer);
            // A mask counts as kept when an AI mask with its id is still there, even if its
            // settings changed.
            const bool kept = std::any_of(engine_.layers.begin(), engine_.layers.end(), [&](const dag::LocalAdjustmentLayer& l) {
                return std::holds_alternative<dag::AiMask>(l) && dag::layer_id(l) == id;
            });
            if (!kept) gone.push_back(id);
        }
    }
    if (auto saved = save_open_edits_text(); !saved) {
        std::unique_lock lock(engine_lock_);
        engine_.layers = std::move(before);
        engine_.dirty = true;
        return std::unexpected("Catalog error: " + saved.error());
    }
    std::optional<std::uint64_t> catalog_id;
    {
        std::lock_guard order(edit_order_);
        catalog_id = open_.catalog_id;
    }
    // Files are deleted only after the save: until then the stored record may name them, and a
    // change taken back needs their pixels.
    if (catalog_id && !layer_masks_.empty()) {
        for (const std::string& id : gone) remove_layer_mask(layer_masks_, *catalog_id, id);
    }
    return {};
}

ports::CatalogResult<void> EditorSession::remove_catalog_image(std::uint64_t catalog_id) {
    // The catalog goes first; if it refuses, the entry remains and its mask files stay with it.
    if (auto removed = catalog_->remove_catalog_image(catalog_id); !removed) return removed;
    if (!layer_masks_.empty()) remove_image_layer_masks(layer_masks_, catalog_id);
    return {};
}

ports::CatalogResult<std::uint64_t> EditorSession::clear_catalog_images() {
    auto removed = catalog_->clear_catalog_images();
    // Runs only when the catalog was cleared, since entries that remain still need their masks.
    if (removed && !layer_masks_.empty()) remove_all_layer_masks(layer_masks_);
    return removed;
}

HistoryResult<> EditorSession::save_open_edits() {
    if (auto saved = save_open_edits_text(); !saved)
        return std::unexpected(HistoryError::command_failed("Catalog error: " + saved.error()));
    return {};
}

// Copies open state, history and parameters under one hold of edit_order_, so they belong to the
// same moment. Layers are not included, and roll_back does not restore them.
EditorSession::EditsCheckpoint EditorSession::checkpoint() {
    EditsCheckpoint c;
    std::lock_guard order(edit_order_);
    c.open = open_;
    {
        std::shared_lock lock(history_lock_);
        c.history = history_.entries();
    }
    std::shared_lock lock(engine_lock_);
    c.params = engine_.params;
    return c;
}

// Restores the history and base of a checkpoint and replays them. True means that the replay gave
// parameters other than those in the checkpoint.
bool EditorSession::roll_back(EditsCheckpoint before) {
    {
        // This block must end before rebuild_engine is called, because that takes both locks
        // itself.
        std::lock_guard order(edit_order_);
        std::unique_lock lock(history_lock_);
        history_.reset_to(std::move(before.history));
        open_ = std::move(before.open);
    }
    // Every entry was applied once before this call.
    (void)rebuild_engine();
    std::shared_lock lock(engine_lock_);
    return engine_.params != before.params;
}

}  // namespace corlith::session
