// Settings sync against the catalog, and writing a recorded sync forwards or backwards.
#include <utility>

#include "application/mod/editor_session.hpp"
#include "application/mod/image_edits.hpp"

namespace corlith::session {

HistoryResult<> EditorSession::apply_sync_entry(std::span<const edit::SyncTargetSnapshot> targets, bool forward) {
    const edit::EditSettings defaults = edit::default_edit_settings();
    const auto write = [&](std::uint64_t id, const edit::EditSettings& settings) -> HistoryResult<> {
        if (auto saved = catalog_->save_edit_settings(id, settings); !saved)
            return std::unexpected(HistoryError::undo_failed(saved.error().display()));
        return {};
    };
    if (forward) {
        for (const edit::SyncTargetSnapshot& t : targets) {
            if (!t.after) continue;
            if (auto r = write(t.image_id, *t.after); !r) return r;
        }
        return {};
    }
    // Backwards the newest snapshot goes first, so an image synced twice in one entry ends with
    // what it held before the first of them.
    for (auto t = targets.rbegin(); t != targets.rend(); ++t) {
        if (auto r = write(t->image_id, t->before ? *t->before : defaults); !r) return r;
    }
    return {};
}

std::vector<SyncRestoreFailure> EditorSession::restore_targets(std::span<const edit::SyncTargetSnapshot> written) {
    // Newest write first, so an image written twice ends with what it held before the first write.
    std::vector<SyncRestoreFailure> failures;
    const edit::EditSettings defaults = edit::default_edit_settings();
    for (auto it = written.rbegin(); it != written.rend(); ++it) {
        const edit::EditSettings& before = it->before ? *it->before : defaults;
        if (auto saved = catalog_->save_edit_settings(it->image_id, before); !saved)
            failures.push_back({it->image_id, saved.error().display()});
    }
    return failures;
}

std::expected<std::vector<SyncResult>, SyncError> EditorSession::sync_settings(
    std::uint64_t source_image_id, std::span<const SyncTargetRequest> targets, const edit::SyncSelection& selection) {
    if (!any_section_selected(selection)) return std::unexpected(SyncError::no_categories());
    std::unique_lock edits(edits_);
    auto source = catalog_->load_edit_settings(source_image_id);
    if (!source) return std::unexpected(SyncError::catalog(source.error().display()));
    if (!*source) return std::unexpected(SyncError::source_has_no_settings(source_image_id));

    // Sizes matter only to the mask transfer; an entry that is missing or cannot be read counts as
    // unknown (0 by 0).
    const auto size_of = [&](std::uint64_t id) -> std::pair<std::uint32_t, std::uint32_t> {
        if (!selection.local_adjustments) return {0, 0};
        auto entry = catalog_->load_catalog_entry(id);
        if (!entry || !*entry) return {0, 0};
        return {(*entry)->metadata.width, (*entry)->metadata.height};
    };
    const auto [source_width, source_height] = size_of(source_image_id);
    const edit::EditSettings defaults = edit::default_edit_settings();

    edit::cmd::SyncSettings entry;
    entry.source_image_id = source_image_id;
    entry.selection = selection;
    entry.target_image_ids.reserve(targets.size());
    std::vector<SyncResult> results;
    results.reserve(targets.size());
    std::vector<edit::SyncTargetSnapshot> written;  // what a failure has to put back

    const auto fail = [&](const ports::CatalogError& e) {
        SyncError error = SyncError::catalog(e.display());
        error.unrestored = restore_targets(written);
        return std::unexpected(std::move(error));
    };

    for (const SyncTargetRequest& target : targets) {
        entry.target_image_ids.push_back(target.image_id);
        if (target.policy == edit::SyncPolicy::Skip) {
            results.push_back({target.image_id, target.policy, false, {}, std::nullopt});
            continue;
        }
        auto loaded = catalog_->load_edit_settings(target.image_id);
        if (!loaded) return fail(loaded.error());
        const edit::EditSettings& working = *loaded ? **loaded : defaults;
        const auto [target_width, target_height] = size_of(target.image_id);
        auto [merged, warnings] = merge_into_target(**source, working, selection, target.policy, source_width,
                                                    source_height, target_width, target_height);
        const bool changed = merged != working;
        edit::SyncTargetSnapshot snapshot{target.image_id, target.policy, std::move(*loaded), std::move(merged)};
        if (changed) {
            if (auto saved = catalog_->save_edit_settings(target.image_id, *snapshot.after); !saved)
                return fail(saved.error());
            written.push_back({snapshot.image_id, snapshot.policy, snapshot.before, std::nullopt});
        }
        results.push_back({target.image_id, target.policy, changed, std::move(warnings), std::nullopt});
        entry.targets.push_back(std::move(snapshot));
    }
    if (entry.targets.empty()) return results;
    edit::Command command(std::move(entry));
    EditsCheckpoint before = checkpoint();
    bool shown = false;
    {
        std::lock_guard order(edit_order_);
        // The open image, when it is a target, shows what was written to it.
        shown = open_.catalog_id && synced_settings_of(command, *open_.catalog_id) != nullptr;
        if (shown) {
            std::unique_lock lock(engine_lock_);
            (void)apply_entry_locked(command);
        }
        record_locked(std::move(command));
    }
    if (auto saved = save_open_edits_text(); !saved) {
        SyncError error = SyncError::catalog(std::move(saved.error()));
        error.unrestored = restore_targets(written);
        const bool redraw = roll_back(std::move(before));
        edits.unlock();
        if (redraw) (void)render_active_preview(kLargePreviewEdge);
        return std::unexpected(std::move(error));
    }
    edits.unlock();
    // The targets are written; a preview that cannot be made leaves the last frame in the slot.
    if (shown) (void)render_active_preview(kLargePreviewEdge);
    return results;
}

}  // namespace corlith::session
