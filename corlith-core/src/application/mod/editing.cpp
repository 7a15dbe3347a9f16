// Executing commands, tone previews, storing an edit record, and moving through the history.
#include <utility>

#include "application/mod/editor_session.hpp"
#include "application/mod/export_batch.hpp"

namespace corlith::session {
namespace {

// Each delta by its parameter name, in order; the first failure stops and earlier deltas stay set.
HistoryResult<> apply_deltas(dag::DagEngine& engine, std::span<const edit::ParameterDelta> deltas) {
    for (const edit::ParameterDelta& d : deltas) {
        const std::optional<dag::ParamId> id = dag::parse_param_id(d.param_id);
        if (!id) return std::unexpected(HistoryError::unknown_parameter(d.param_id));
        if (auto set = engine.set_param(*id, d.new_value); !set) {
            return std::unexpected(HistoryError::invalid_value(std::move(set.error().param), std::move(set.error().message)));
        }
    }
    return {};
}

// Visitor for one command. A command type with its own overload picks that one, because a plain
// function beats the template at the end when both match equally; the rest fall through to the
// template. It holds references only, so it must not outlive the engine and command it was built
// from.
struct ApplyToEngine {
    dag::DagEngine& engine;
    const edit::Command& command;
    HistoryResult<> operator()(const edit::cmd::AdjustTone& c) const { return apply_deltas(engine, c.deltas); }
    HistoryResult<> operator()(const edit::cmd::CropRotate& c) const {
        // The engine keeps a crop as four edges while the command has a corner and a size. A crop
        // with x 10 and width 30 becomes left 10 and right 40.
        dag::NodeParams& p = engine.params;
        p.crop_left = c.new_crop.x;
        p.crop_top = c.new_crop.y;
        p.crop_right = c.new_crop.x + c.new_crop.width;
        p.crop_bottom = c.new_crop.y + c.new_crop.height;
        p.rotation = c.new_rotation.degrees;
        p.flip_horizontal = c.new_rotation.flip_horizontal;
        p.flip_vertical = c.new_rotation.flip_vertical;
        // The fields are written directly instead of through set_param, so the change has to be
        // flagged by hand.
        engine.dirty = true;
        return {};
    }
    HistoryResult<> operator()(const edit::cmd::WhiteBalance& c) const {
        engine.params.temperature = c.new_temperature;
        engine.params.tint = c.new_tint;
        engine.dirty = true;
        return {};
    }
    // Its effect is on the stored settings of other images.
    HistoryResult<> operator()(const edit::cmd::SyncSettings&) const { return {}; }
    // Brush strokes, gradients, AI masks, lens correction and metadata updates.
    HistoryResult<> operator()(const auto&) const {
        // Nothing has been changed at this point. In execute_command the error returns before the
        // command reaches the history.
        return std::unexpected(HistoryError::unsupported(command::describe_command(command)));
    }
};

}  // namespace

// Takes no lock of its own, so the caller has to guard the engine it passes in.
HistoryResult<> EditorSession::apply_command_to_engine(dag::DagEngine& engine, const edit::Command& command) {
    return std::visit(ApplyToEngine{engine, command}, command);
}

// With no active image this succeeds and publishes nothing. The shared lock is held until the
// preview is published, so the active image cannot be swapped in between.
HistoryResult<> EditorSession::render_active_preview(std::uint32_t size, bool live) {
    std::shared_lock lock(active_lock_);
    if (!active_image_) return {};
    return publish_preview(*active_image_, size, live);
}

// Applies the command to the engine, records it, stores the result, then redraws. Locks are taken
// in the order edits_, edit_order_, engine_lock_; keep that order in new code, or two calls can
// deadlock.
HistoryResult<CommandId> EditorSession::execute_command(edit::Command command) {
    // This pointer leads into the command, which is moved into the history further down. The flag
    // and the copied targets are what the later steps use.
    const auto* sync_command = std::get_if<edit::cmd::SyncSettings>(&command);
    const bool sync = sync_command != nullptr;
    // A sync's targets, to put back when the change cannot be kept.
    const std::vector<edit::SyncTargetSnapshot> synced = sync ? sync_command->targets : std::vector<edit::SyncTargetSnapshot>{};
    std::unique_lock edits(edits_);
    // Taken under edits_ and before the first change, so that roll_back returns to the state this
    // edit started from.
    EditsCheckpoint before = checkpoint();
    CommandId id = 0;
    {
        // Applied and recorded in one order with every other edit, so a rebuild from the history
        // always gives what the engine shows.
        std::lock_guard order(edit_order_);
        std::string label;
        {
            // The engine lock ends before the recording, while edit_order_ is still held. Readers
            // of the engine wait less, yet no other ordered edit can slip in between.
            std::unique_lock lock(engine_lock_);
            // Named against what it changes: a quick turn or flip is told from a crop.
            label = command::describe_command(command, crop_rotation_of(engine_.params));
            if (auto applied = apply_entry_locked(command); !applied) return std::unexpected(applied.error());
        }
        id = record_locked(std::move(command), std::move(label));
    }
    // The new sync is already in the history, so this pass writes its targets along with the older
    // ones. Other commands start from a default result, which counts as success.
    HistoryResult<> written = sync ? reapply_sync_entries() : HistoryResult<>{};
    if (written) written = save_open_edits();
    if (!written) {
        // The targets lie outside the open image's edits, so they are put back separately from
        // roll_back.
        if (sync) (void)apply_sync_entry(synced, false);  // best effort
        const bool changed = roll_back(std::move(before));
        edits.unlock();
        if (changed) (void)render_active_preview(kLargePreviewEdge);
        return std::unexpected(written.error());
    }
    // Released first so that the next edit need not wait for the render. The edit is recorded and
    // stored by now, so a render error is reported but takes nothing back.
    edits.unlock();
    if (auto r = render_active_preview(kLargePreviewEdge); !r) return std::unexpected(r.error());
    return id;
}

// Changes the engine and the preview only. Nothing is recorded or stored, so a later rebuild from
// the history does not include these values.
HistoryResult<> EditorSession::apply_tone_preview(std::span<const edit::ParameterDelta> deltas,
                                                  std::uint32_t max_edge) {
    {
        // All deltas under one hold, so no render sees half of them.
        std::unique_lock lock(engine_lock_);
        if (auto applied = apply_deltas(engine_, deltas); !applied) return applied;
    }
    return render_active_preview(max_edge, true);
}

// Tries the known ids first, then looks up the image's file path in the catalog. An image without
// info and a path without an entry both give a not-found error.
std::expected<std::uint64_t, SyncError> EditorSession::catalog_id_of(ImageId id) const {
    std::filesystem::path path;
    {
        // Held only long enough to copy the path, so the catalog search does not block other users
        // of the image infos.
        std::shared_lock lock(infos_lock_);
        if (auto known = catalog_ids_.find(id); known != catalog_ids_.end()) return known->second;
        auto it = image_infos_.find(id);
        if (it == image_infos_.end()) {
            return std::unexpected(
                SyncError::catalog(ports::CatalogError::not_found("no catalog entry for " + image::image_id_text(id)).display()));
        }
        path = it->second.file_path;
    }
    // The catalog finds paths by prefix; the entry is the one naming exactly this file.
    auto find = [&](const std::filesystem::path& p) -> std::expected<std::optional<std::uint64_t>, SyncError> {
        ports::CatalogQuery query;
        query.folder = p.string();
        auto entries = catalog_->search_catalog_entries(query);
        if (!entries) return std::unexpected(SyncError::catalog(entries.error().display()));
        // Normalising works on the text alone: "a/./b.jpg" equals "a/b.jpg", but links on disk are
        // not followed. An empty optional means the search worked and matched nothing, which is
        // kept apart from a catalog error.
        const std::filesystem::path wanted = p.lexically_normal();
        for (const ports::CatalogEntry& e : *entries) {
            if (e.file_path == p || e.file_path.lexically_normal() == wanted) return e.image_id;
        }
        return std::nullopt;
    };
    auto found = find(path);
    // Only a clean miss is tried again with the absolute path; a catalog error is not. If no
    // absolute path can be formed, the first miss stands.
    if (found && !*found && path.is_relative()) {
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
        if (!ec) found = find(absolute);
    }
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) {
        return std::unexpected(
            SyncError::catalog(ports::CatalogError::not_found("no catalog entry for " + path.string()).display()));
    }
    return **found;
}

// Stores new settings for one image and records this as a sync whose source and sole target are
// that image, so undo and redo handle it like any other sync.
std::expected<std::vector<SyncResult>, SyncError> EditorSession::apply_edit_settings(ImageId image,
                                                                                    edit::EditSettings settings) {
    std::unique_lock edits(edits_);
    const auto catalog_id = catalog_id_of(image);
    if (!catalog_id) return std::unexpected(catalog_id.error());
    auto stored = catalog_->load_edit_settings(*catalog_id);
    if (!stored) return std::unexpected(SyncError::catalog(stored.error().display()));
    // False only when a record exists and equals the new settings; an image with no record counts
    // as changed. Equal settings skip the write but still get a history entry.
    const bool changed = !(*stored && **stored == settings);
    if (changed) {
        if (auto saved = catalog_->save_edit_settings(*catalog_id, settings); !saved)
            return std::unexpected(SyncError::catalog(saved.error().display()));
    }
    edit::cmd::SyncSettings entry;
    entry.source_image_id = *catalog_id;
    entry.target_image_ids = {*catalog_id};
    entry.selection = all_sections();
    // The old settings are copied, because the failure path below needs them again; the new ones
    // are moved and must not be read afterwards.
    entry.targets.push_back({*catalog_id, edit::SyncPolicy::Overwrite, *stored, std::move(settings)});
    edit::Command command(std::move(entry));
    EditsCheckpoint before = checkpoint();
    bool shown = false;
    {
        std::lock_guard order(edit_order_);
        // The open image's record becomes what the engine shows.
        shown = open_.catalog_id == *catalog_id;
        // For an image that is not open the engine stays as it is, and only the catalog and the
        // history change.
        if (shown) {
            std::unique_lock lock(engine_lock_);
            (void)apply_entry_locked(command);  // a sync cannot fail on the engine
        }
        record_locked(std::move(command));
    }
    if (auto saved = save_open_edits_text(); !saved) {
        SyncError error = SyncError::catalog(std::move(saved.error()));
        // Without a change nothing was written to the catalog, so there is nothing to restore. The
        // result of restoring goes to the caller inside the error.
        if (changed) {
            const edit::SyncTargetSnapshot written{*catalog_id, edit::SyncPolicy::Overwrite, std::move(*stored), std::nullopt};
            error.unrestored = restore_targets(std::span(&written, 1));
        }
        const bool redraw = roll_back(std::move(before));
        edits.unlock();
        if (redraw) (void)render_active_preview(kLargePreviewEdge);
        return std::unexpected(std::move(error));
    }
    edits.unlock();
    // The record is stored; a preview that cannot be made leaves the last frame in the slot.
    if (shown) (void)render_active_preview(kLargePreviewEdge);
    return std::vector<SyncResult>{{*catalog_id, edit::SyncPolicy::Overwrite, changed, {}, std::nullopt}};
}

// Resets the engine to default parameters without moving the history cursor or storing anything.
// The next undo or redo therefore steps from the same position as before.
HistoryResult<> EditorSession::jump_to_original() {
    {
        std::lock_guard order(edit_order_);
        std::unique_lock lock(engine_lock_);
        engine_.params = dag::NodeParams{};
        engine_.dirty = true;
    }
    return render_active_preview(kLargePreviewEdge);
}

HistoryResult<std::optional<CommandId>> EditorSession::undo() { return step_through_history(false); }

HistoryResult<std::optional<CommandId>> EditorSession::redo() { return step_through_history(true); }

// Moves the cursor one entry, writes a sync's targets for that direction, rebuilds the engine,
// then stores and redraws. An empty result means there was no entry to step over.
HistoryResult<std::optional<CommandId>> EditorSession::step_through_history(bool forward) {
    std::unique_lock edits(edits_);
    EditsCheckpoint before = checkpoint();
    std::optional<CommandHistoryEntry> entry;
    {
        std::lock_guard order(edit_order_);
        std::unique_lock lock(history_lock_);
        entry = forward ? history_.step_forward() : history_.step_back();
    }
    // Points into the local entry, not into the history, so it stays valid after the history lock
    // is released.
    const auto* sync = entry ? std::get_if<edit::cmd::SyncSettings>(&entry->command) : nullptr;
    // A write that fails takes the step back, the sync's targets first (best effort).
    const auto take_back = [&](HistoryError error) -> HistoryResult<std::optional<CommandId>> {
        // The direction is reversed: a failed undo writes the targets forward again, and a failed
        // redo writes them back.
        if (sync != nullptr) (void)apply_sync_entry(sync->targets, !forward);
        const bool changed = roll_back(std::move(before));
        edits.unlock();
        if (changed) (void)render_active_preview(kLargePreviewEdge);
        return std::unexpected(std::move(error));
    };
    if (sync != nullptr) {
        if (auto written = apply_sync_entry(sync->targets, forward); !written) return take_back(std::move(written.error()));
    }
    // The result is kept, not returned at once, so the moved cursor is stored first. A rebuild
    // error is reported afterwards and does not take the step back.
    const HistoryResult<> rebuilt = rebuild_engine();
    // Nothing to undo (redo) still rebuilds, but leaves the stored edits as they are.
    if (entry) {
        if (auto saved = save_open_edits(); !saved) return take_back(std::move(saved.error()));
    }
    if (!rebuilt) return std::unexpected(rebuilt.error());
    edits.unlock();
    if (auto r = render_active_preview(kLargePreviewEdge); !r) return std::unexpected(r.error());
    return entry ? std::optional<CommandId>(entry->id) : std::nullopt;
}

HistoryResult<> EditorSession::jump_to_history_index(std::uint64_t index) {
    std::unique_lock edits(edits_);
    EditsCheckpoint before = checkpoint();
    {
        std::lock_guard order(edit_order_);
        std::unique_lock lock(history_lock_);
        if (auto moved = history_.jump_to(index); !moved) return moved;
    }
    // A jump can cross many entries, so all syncs are written again instead of one. If the rebuild
    // fails, the sync writes are skipped, the open edits are still stored, and its error is
    // returned at the end.
    const HistoryResult<> rebuilt = rebuild_engine();
    HistoryResult<> written = rebuilt ? reapply_sync_entries() : HistoryResult<>{};
    if (written) written = save_open_edits();
    if (!written) {
        // Every sync entry is written again for the cursor put back (best effort).
        const bool changed = roll_back(std::move(before));
        (void)reapply_sync_entries();
        edits.unlock();
        if (changed) (void)render_active_preview(kLargePreviewEdge);
        return written;
    }
    edits.unlock();
    if (!rebuilt) return rebuilt;
    return render_active_preview(kLargePreviewEdge);
}

HistoryResult<> EditorSession::rebuild_from_history() {
    if (auto r = rebuild_engine(); !r) return r;
    return render_active_preview(kLargePreviewEdge);
}

// Brings the targets of all sync entries in line with the cursor. It works on a snapshot, so the
// history is not locked during the writes. The first failure stops it with earlier writes in
// place; undoing them is up to the caller.
HistoryResult<> EditorSession::reapply_sync_entries() {
    command::HistorySnapshot snapshot;
    {
        std::shared_lock lock(history_lock_);
        snapshot = history_.entries();
    }
    const auto sync_of = [&](std::size_t i) { return std::get_if<edit::cmd::SyncSettings>(&snapshot.entries[i].command); };
    const std::size_t count = snapshot.entries.size();
    // The cursor is the index of the last applied entry, and -1 means none. With 5 entries and
    // cursor 2, three are applied: 0, 1 and 2.
    const std::size_t applied = static_cast<std::size_t>(snapshot.cursor + 1);
    // Oldest first, so where two syncs share a target the later one wins.
    for (std::size_t i = 0; i < applied; ++i) {
        if (const auto* s = sync_of(i)) {
            if (auto r = apply_sync_entry(s->targets, true); !r) return r;
        }
    }
    // Undone entries go newest first, so a shared target ends with its settings from before the
    // earliest undone sync. With 5 entries and 3 applied, i runs 5, 4 and visits entries 4, 3.
    // Counting from one above keeps the unsigned index from wrapping below zero.
    for (std::size_t i = count; i > applied; --i) {
        if (const auto* s = sync_of(i - 1)) {
            if (auto r = apply_sync_entry(s->targets, false); !r) return r;
        }
    }
    return {};
}

}  // namespace corlith::session
