// The editor session: the one editing service behind the API. It holds the render engine, the edit
// history, the three image-cache tiers, the records of the opened images, the active image, the
// protected set, the job services, the ports and the publishing side of the preview slot. It has no
// thread of its own; each mutable part has a lock of its own, so calls on several workers run side
// by side.
//
// Lock order where two are held: active image (read), one tier, engine, preview slot. Tiers go in
// the order full, 1920, 720. The history and the engine are never held together. The edit-order
// lock is outermost: it spans applying a command and recording it, and every rebuild from the
// history, so the engine always ends up with what the history replays to; it is never held while
// a port is called or a preview is rendered.
//
// An image opened from a JPEG large enough gets its previews from a DCT-scaled decode; its full
// size is decoded at the first use that needs it (ensure_full_tier) under the full-decode lock,
// which is taken before every other and held over the loader's call only with no other lock; its
// pixels go into the full-size tier under the infos lock (read), then the tier's.
//
// Edits belong to their image: opening an image that has a catalog entry loads its stored settings
// into the engine and its stored history into the history; every change the history records is
// written back to that entry before the call returns. A change whose write fails is taken back: the
// history, the engine's parameters and the other images it wrote are put back as they were stored
// before the call, so the editor never shows what was not saved. The edits lock is taken first of
// all, spans such a change up to its write, and is the one lock held while the catalog is called.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "application/concurrency/fair_shared_mutex.hpp"
#include "application/image_cache/image_cache_tier.hpp"
#include "application/image_cache/preview_slot.hpp"
#include "application/jobs/job_services.hpp"
#include "application/mod/export_batch.hpp"
#include "application/mod/settings_sync.hpp"
#include "application/ports/catalog_port.hpp"
#include "application/ports/cloud_provider.hpp"
#include "application/ports/export_port.hpp"
#include "application/ports/folder_browser_port.hpp"
#include "application/ports/job_store_port.hpp"
#include "application/ports/preset_store_port.hpp"
#include "application/ports/publisher_port.hpp"
#include "application/ports/watermark_renderer_port.hpp"
#include "application/ports/xmp_converter_port.hpp"
#include "domain/command/command_history.hpp"
#include "domain/dag/dag_engine.hpp"
#include "domain/edit/command.hpp"
#include "domain/image/color_profile_port.hpp"
#include "domain/image/image_loader.hpp"

namespace corlith::session {

using command::CommandHistoryEntry;
using command::CommandId;
using command::HistoryError;
using image::ImageId;
using image_cache::TierReport;

template <class T = void>
using HistoryResult = std::expected<T, HistoryError>;

// Renders of this size and above use the 1920 tier, smaller ones the 720 tier.
inline constexpr std::uint32_t kLargePreviewEdge = 1920;
inline constexpr std::uint32_t kSmallPreviewEdge = 720;

// What an opened image starts from: its catalog entry (none for an image opened without one), the
// settings stored for it and its stored history, every command of which is applied.
struct ImageEdits {
    std::optional<std::uint64_t> catalog_id;
    edit::EditSettings settings = edit::default_edit_settings();
    std::vector<command::StoredHistoryEntry> history;
    // The record's AI mask layers whose pixels were found, in the record's order, and those whose
    // were not (kept in the record as they are, never shown).
    std::vector<dag::AiMask> masks;
    std::vector<edit::AiMaskRef> masks_without_pixels;
};

class EditorSession {
public:
    // Default engine, empty history, empty tiers of 256 MiB and 64 entries, no image, the standard
    // job registry, no optional port, an empty preview slot. The export port may be null: exports
    // of a cached image then fail.
    EditorSession(std::shared_ptr<const image::ImageLoader> image_loader, std::shared_ptr<ports::CatalogPort> catalog,
                  std::shared_ptr<const image::ColorProfilePort> color_profile,
                  std::shared_ptr<const ports::ExportPort> export_port);
    ~EditorSession();
    EditorSession(const EditorSession&) = delete;
    EditorSession& operator=(const EditorSession&) = delete;

    // Builders: called while the session is being built, before it is shared between threads. Each
    // replaces or inserts one part and releases what it replaced.
    EditorSession& with_job_store(std::shared_ptr<ports::JobStorePort> store);
    EditorSession& with_preset_store(std::shared_ptr<ports::PresetStorePort> store);
    EditorSession& with_xmp_converter(std::shared_ptr<const ports::XmpConverterPort> converter);
    EditorSession& with_watermark_renderer(std::shared_ptr<const ports::WatermarkRendererPort> renderer);
    // Three new empty tiers with these limits; images already cached are dropped.
    EditorSession& with_cache_limits(std::uint64_t max_bytes, std::uint64_t max_items);
    // A new empty job registry on the system clock; it keeps drawing from the same id source.
    EditorSession& with_job_registry(jobs::JobRegistryConfig config);
    // The process's one job-id source, shared with the import service's registry.
    EditorSession& with_job_id_allocator(std::shared_ptr<jobs::JobIdAllocator> ids);
    EditorSession& with_publisher(ports::CloudProvider provider, std::shared_ptr<ports::PublisherPort> publisher);
    EditorSession& with_folder_browser(ports::CloudProvider provider,
                                       std::shared_ptr<ports::FolderBrowserPort> browser);
    // The clock the history's entries take their times from (the system clock by default).
    EditorSession& with_history_clock(command::HistoryClock clock);
    // Where the pixels of AI mask layers are kept; without one a layer lasts as long as the session.
    EditorSession& with_layer_mask_folder(std::filesystem::path folder);

    // ---- Opening an image ----

    // Decodes the file (a JPEG that allows it at a DCT scale still covering the 1920 tier, its full
    // size left for the first use that needs it), finds its catalog entry by its canonical path (registering the file in place,
    // as a folder import does, when the catalog does not hold it), then opens the decoded image with
    // the entry's stored edits as open_loaded_image does. A decode or catalog failure changes nothing.
    [[nodiscard]] std::expected<ImageId, image::ImageError> open_image(const std::filesystem::path& path);
    // Fills the three tiers (the image itself and its versions fitted to 1920 and 720 pixels; an image
    // that came `reduced` fills the two preview tiers from its pixels, and the full-size one from its
    // file at the first use that needs it),
    // records its ImageInfo, makes it the active and the protected image in place of the previous
    // one, puts the edits of its catalog entry into the engine and the history (the defaults and an
    // empty history without an entry) and renders its first preview at 1920. Nothing of the
    // previous image's edits stays. A catalog failure changes nothing; a failed preview ("Decode
    // failed: " and the history error) leaves the image cached, active and protected.
    [[nodiscard]] std::expected<ImageId, image::ImageError> open_loaded_image(image::LoadedImage image,
                                                                              std::optional<std::uint64_t> catalog_id = std::nullopt);
    // The catalog entry of an open image's file, the one open_image found or made.
    std::optional<std::uint64_t> catalog_id_of_image(ImageId id) const;

    // ---- Editing ----

    // Applies the command to the engine, records it (or merges it into the entry at the cursor) under
    // a label for what it changed, carries out a settings sync, writes the open image's edits, and
    // renders the active image's preview at 1920. A command that cannot be applied records nothing;
    // the deltas before the failing one stay applied. A sync that writes the open image puts its new
    // settings into the engine. A write that fails takes the whole change back.
    [[nodiscard]] HistoryResult<CommandId> execute_command(edit::Command command);
    // The command's effect on the engine's parameters; the caller holds the engine exclusively.
    [[nodiscard]] static HistoryResult<> apply_command_to_engine(dag::DagEngine& engine, const edit::Command& command);
    // Sets the parameters without recording them, then renders the active image's preview at the
    // given edge. The values stay in the engine until a rebuild or jump_to_original.
    [[nodiscard]] HistoryResult<> apply_tone_preview(std::span<const edit::ParameterDelta> deltas, std::uint32_t max_edge);
    // Stores a whole edit record for an opened image: its catalog entry is the one whose path is the
    // image's file (never the session's own id taken as a catalog id). Writes only when the record
    // differs from the stored one and records an undoable "Sync Settings" entry either way. For the
    // open image the record becomes the engine's parameters and the preview is rendered; any other
    // image leaves the engine alone. The result carries the catalog id. A write that fails puts the
    // stored record back and keeps nothing of the change.
    [[nodiscard]] std::expected<std::vector<SyncResult>, SyncError> apply_edit_settings(ImageId image, edit::EditSettings settings);
    // Default parameters (layers and history kept), then the preview at 1920.
    [[nodiscard]] HistoryResult<> jump_to_original();

    dag::NodeParams get_active_params() const;
    std::optional<image::ImageInfo> get_active_image_info(ImageId id) const;
    std::optional<ImageId> active_image_id() const;
    // A new reading handle that shares the slot and has seen its current version.
    image_cache::PreviewReader clone_preview_slot() const;
    // The frame of the latest committed preview (every render of the 1920 tier but a live tone
    // preview), null before the first: what AI masks are made from, whatever size the preview slot
    // shows now, so a mask never depends on whether a slider moved first.
    image_cache::SharedPreviewFrame committed_preview() const;
    // Appends a layer; the caller holds the engine exclusively (with_engine) and marks it dirty.
    static void push_local_adjustment(std::vector<dag::LocalAdjustmentLayer>& layers,
                                      dag::LocalAdjustmentLayer layer);

    // Changes the engine's layers (the caller's function runs under the engine's write lock and
    // marks it dirty), then writes the open image's edits with them: the AI mask layers go into the
    // record and their pixels beside the catalog, the pixels of a layer gone are removed. A write
    // that fails puts the layers back and reports "Catalog error: " and the reason.
    [[nodiscard]] std::expected<void, std::string> change_layers(const std::function<void(dag::DagEngine&)>& change);

    // Removes the image's catalog row, then the pixel files of its mask layers (no other image's).
    [[nodiscard]] ports::CatalogResult<void> remove_catalog_image(std::uint64_t catalog_id);
    // Removes every image's catalog row, then every mask layer's pixel files; how many rows went.
    [[nodiscard]] ports::CatalogResult<std::uint64_t> clear_catalog_images();

    // The engine under its write lock, for the layer functions of the API.
    template <class F>
    decltype(auto) with_engine(F&& f) {
        std::unique_lock lock(engine_lock_);
        return f(engine_);
    }

    // Undo and redo move the cursor one step, write a settings-sync entry's snapshots back, and
    // rebuild. Nothing to undo (redo) is no error: the rebuild still runs and no id is returned. A
    // write that fails (a snapshot's, or the open image's edits) takes the step back.
    [[nodiscard]] HistoryResult<std::optional<CommandId>> undo();
    [[nodiscard]] HistoryResult<std::optional<CommandId>> redo();
    // Moves the cursor onto the entry, rebuilds, then replays the settings-sync entries; a write that
    // fails takes the jump back.
    [[nodiscard]] HistoryResult<> jump_to_history_index(std::uint64_t index);
    // The parameters the open image's history starts from, with the entries up to the cursor
    // applied, then the preview at 1920.
    [[nodiscard]] HistoryResult<> rebuild_from_history();
    // Every settings-sync entry up to the cursor written forward (oldest first), every later one
    // backward (newest first).
    [[nodiscard]] HistoryResult<> reapply_sync_entries();

    bool can_undo() const;
    bool can_redo() const;
    std::uint64_t current_history_index() const;
    // Every entry, oldest first, the redo tail included.
    std::vector<CommandHistoryEntry> get_history_summary() const;

    // ---- Previews and the caches ----

    // Renders the cached version of the image (the 1920 tier for 1920 and above, else the 720
    // tier) with the engine and publishes it as RGBA8 at that version's size. "No image loaded"
    // when the tier does not hold it; the slot keeps its frame.
    [[nodiscard]] HistoryResult<> render_preview(ImageId id, std::uint32_t size);
    // Renders the full-size image and writes it, encoded, to the path (whole or not at all): the
    // active image with the engine's parameters, any other with its stored settings.
    [[nodiscard]] HistoryResult<> export_image_cached(ImageId id, const std::filesystem::path& path, ports::ExportFormat format,
                                        std::uint8_t quality);
    void protect_image(ImageId id);
    void unprotect_image(ImageId id);
    // Pins exactly the protected images in all three tiers.
    void apply_protection();
    // Drops the image from the tiers, its record and the protected set, and clears the active image
    // when it is this one. Whether the full-size tier held it (or was to hold it at its first use).
    bool release_image(ImageId id);
    // The full-size, 1920 and 720 tiers, in that order.
    std::vector<TierReport> cache_diagnostics() const;

    // ---- Settings sync ----

    // Copies the selected sections of the source's saved settings onto each target by its policy,
    // records one undoable "Sync Settings" entry when any target was not skipped (the open image, when
    // it is a target, then shows its new settings), and reports one result per target. A catalog failure puts every target already written back to its earlier
    // settings before the error is returned (a target that cannot be put back is named in it); no
    // entry is recorded then.
    [[nodiscard]] std::expected<std::vector<SyncResult>, SyncError> sync_settings(std::uint64_t source_image_id,
                                                                   std::span<const SyncTargetRequest> targets,
                                                                   const edit::SyncSelection& selection);
    // Writes each snapshot's after (forward, in list order) or before (backward, newest snapshot
    // first; the defaults when it had none) through the catalog; the first failure ends it as
    // "Undo failed: " and the catalog error.
    [[nodiscard]] HistoryResult<> apply_sync_entry(std::span<const edit::SyncTargetSnapshot> targets, bool forward);

    // ---- Job services ----

    [[nodiscard]] jobs::JobResult<jobs::JobId> create_job(std::string kind, std::uint64_t total, std::uint64_t base_delay_ms,
                                            std::uint32_t max_attempts);
    [[nodiscard]] jobs::JobResult<> start_job(jobs::JobId id);
    [[nodiscard]] jobs::JobResult<> complete_job(jobs::JobId id);
    [[nodiscard]] jobs::JobResult<> fail_job(jobs::JobId id, std::string message);
    [[nodiscard]] jobs::JobResult<> cancel_job(jobs::JobId id);
    [[nodiscard]] jobs::JobResult<> report_job_progress(jobs::JobId id, std::uint64_t completed, std::optional<std::string> message);
    bool remove_job(jobs::JobId id);
    std::optional<jobs::JobRecord> get_job_state(jobs::JobId id);
    std::vector<jobs::JobRecord> list_jobs();
    jobs::JobDiagnostics job_diagnostics();
    // Saves the job's current record through the job store, when one is installed.
    [[nodiscard]] jobs::JobResult<> persist_job(jobs::JobId id);
    // The registry itself, for the batch runners.
    jobs::JobRegistry& job_registry() { return jobs_.registry(); }

    // ---- Publishing ----

    // Registers a publish job of the request's item count (taking over the completed count of
    // `existing_job` when the registry holds it), runs the batch to its end and answers the job's
    // id. A "publish" job made by `create_job` and never started is run under itself instead (or,
    // cancelled already, ends the call at once). Without a publisher for the provider no job is made.
    [[nodiscard]] std::expected<jobs::JobId, ports::PublishBatchError> publish_batch(ports::CloudProvider provider,
                                                                      const ports::PublishRequest& request,
                                                                      std::optional<jobs::JobId> existing_job);
    // ---- Export batch ----

    // Checks the profile, widens the ids to whole stacks, registers a running "export" job (taking
    // over the completed count of the existing job, from the registry or the job store) and runs
    // the batch in this call; an "export" job made by `create_job` and never started runs it
    // itself (or, cancelled already, ends the call at once). The job's id, or the error that ended
    // the batch.
    [[nodiscard]] std::expected<jobs::JobId, ExportBatchError> export_batch(std::span<const std::uint64_t> image_ids,
                                                              const std::filesystem::path& destination,
                                                              const ports::ExportProfile& profile,
                                                              std::optional<jobs::JobId> existing_job_id);
    // Exports the images from the job's completed count on, while the job is running.
    [[nodiscard]] std::expected<void, ExportBatchError> run_export_batch(jobs::JobId job, std::span<const std::uint64_t> image_ids,
                                                           const std::filesystem::path& destination,
                                                           const ports::ExportOptions& request);

    // ---- Ports ----

    const std::shared_ptr<const image::ImageLoader>& image_loader() const { return image_loader_; }
    const std::shared_ptr<ports::CatalogPort>& catalog() const { return catalog_; }
    const std::shared_ptr<const ports::ExportPort>& export_port() const { return export_; }
    const std::shared_ptr<const ports::WatermarkRendererPort>& watermark_renderer() const {
        return watermark_renderer_;
    }
    const std::shared_ptr<ports::JobStorePort>& job_store() const { return jobs_.store(); }
    const std::shared_ptr<ports::PresetStorePort>& preset_store() const { return preset_store_; }
    const std::shared_ptr<const ports::XmpConverterPort>& xmp_converter() const { return xmp_converter_; }
    const std::shared_ptr<const image::ColorProfilePort>& color_profile() const { return color_profile_; }
    // Null when none is installed for the provider.
    std::shared_ptr<ports::PublisherPort> publisher(ports::CloudProvider provider) const;
    std::shared_ptr<ports::FolderBrowserPort> folder_browser(ports::CloudProvider provider) const;

private:
    using Lock = concurrency::FairSharedMutex;
    struct Tier {
        mutable Lock lock;
        image_cache::ImageCacheTier cache;
    };

    Tier& tier_for(std::uint32_t size) { return size >= kLargePreviewEdge ? tier_1920_ : tier_720_; }
    // Under the active image's read lock: the active image's preview, or nothing without one. A live
    // preview never becomes the committed frame.
    [[nodiscard]] HistoryResult<> render_active_preview(std::uint32_t size, bool live = false);
    // render_preview; a render of the 1920 tier that is not live also becomes the committed frame.
    [[nodiscard]] HistoryResult<> publish_preview(ImageId id, std::uint32_t size, bool live);
    // The catalog id of an opened image, found by its file's path.
    [[nodiscard]] std::expected<std::uint64_t, SyncError> catalog_id_of(ImageId id) const;
    // Hands the items from the job's completed count on to the publisher in one call and books
    // its results into the job, one by one, while the job stays running.
    [[nodiscard]] std::expected<void, ports::PublishBatchError> run_publish_batch(ports::CloudProvider provider, jobs::JobId id,
                                                                    const ports::PublishRequest& request);
    // One image of a batch, by catalog id, rendered with its own edits and written (or skipped by the
    // collision policy): Done. Stopped when `stop` was raised before its file was begun: nothing
    // is written.
    // `ahead`, when not null, is the item's file already decoded in bands, rendered and encoded into
    // strips (stream_export); it serves when the item would take that path now with the same record.
    enum class ImageExport : std::uint8_t { Done, Stopped };
    struct StreamedExport;
    [[nodiscard]] std::expected<ImageExport, ExportBatchError> export_one_image(
        std::uint64_t id, const std::filesystem::path& destination, const ports::ExportOptions& request,
        const std::atomic<bool>& stop, std::unique_ptr<StreamedExport> ahead);
    // An item's export made ahead of its turn where it takes the streaming path (no opened image
    // of its file cached, or the open image streaming as its record (active_streams_as); no crop,
    // turn or flip in its record, no watermark): its file decoded in
    // bands, rendered with its stored record and encoded into the strips of a writer that has not
    // written yet. Null wherever it does not stream or fails; the item then takes export_one_image
    // alone in its turn. Safe beside the batch's own thread.
    [[nodiscard]] std::unique_ptr<StreamedExport> stream_export(std::uint64_t id, const ports::ExportOptions& request,
                                                                const std::atomic<bool>& stop);
    // Whether an export of this file takes an opened image's pixels from the full-size tier: one
    // is there, or the active image is of this file (its full size is decoded for the export).
    [[nodiscard]] bool file_cached(const std::filesystem::path& file);
    // Whether the active image is of this file, its full size still to come from the file (which
    // is as it was at the opening), and the editor shows what `stored` (an engine made from the
    // image's stored record; not asked when null) renders: its export then streams as an image
    // that is not open does, and no full-size image is decoded for it.
    [[nodiscard]] bool active_streams_as(const std::filesystem::path& file, const dag::DagEngine* stored);
    // A file as it was when an image was opened from it.
    struct FileStamp {
        std::uintmax_t bytes = 0;
        std::filesystem::file_time_type modified{};
        bool operator==(const FileStamp&) const = default;
    };
    [[nodiscard]] static std::optional<FileStamp> stamp_of(const std::filesystem::path& file);
    // An image opened from a reduced decode (its previews made from it): the full size is decoded
    // from its file at the first use that needs it, and again should the tier have let it go.
    struct DeferredFull {
        std::filesystem::path file;
        FileStamp stamp;
        std::uint32_t width = 0;  // the upright full size the opening found
        std::uint32_t height = 0;
    };
    // open_loaded_image for an image whose full size (when it came reduced) is read from `deferred`.
    [[nodiscard]] std::expected<ImageId, image::ImageError> open_decoded(image::LoadedImage image,
                                                                         std::optional<std::uint64_t> catalog_id,
                                                                         std::optional<DeferredFull> deferred);
    // What open_decoded does once the previews are fitted: `full` holds the full-size pixels unless
    // the opening deferred them.
    [[nodiscard]] std::expected<ImageId, image::ImageError> install_opened(
        ImageId id, image::ImageInfo info, std::optional<image::FloatImage> full, image::FloatImage fit_1920,
        image::FloatImage fit_720, std::optional<std::uint64_t> catalog_id, std::optional<DeferredFull> deferred);
    // Puts the opened image's full size into the full-size tier when it is not there and its
    // opening deferred it: decoded from its file, which must be as it was then. Nothing to do for
    // any other image (the caller's look-up then finds what is there). The caller holds no lock of
    // the session; a failure (the file gone, changed or undecodable) changes nothing.
    [[nodiscard]] std::expected<void, std::string> ensure_full_tier(ImageId id);
    // The active image's export: its cached pixels rendered (piece by piece where the engine's
    // stages are all per pixel, else a band of rows at a time) into the strips of a writer begun
    // for `strips_for` where it takes the image as it is, else into `out` (8-bit), and the crop the
    // editor shows into `geometry`; false, nothing done, where the cached pixels are not of the
    // image's size. The caller holds the full-size tier's lock. With `engine` given (an image that
    // is not the active one, with its stored edits), that engine renders instead of the editor's.
    bool render_open_image(const image_cache::CachedImage& source, const std::atomic<bool>& stop,
                           const ports::ExportOptions* strips_for, std::unique_ptr<ports::StripWriter>& strips,
                           std::optional<ports::Rgba8Image>& out, edit::CropRotation& geometry,
                           dag::DagEngine* engine = nullptr);
    // The active image `s` (`source` in the full-size tier, whose lock `lock` holds) exported with
    // render_open_image: its strips, where a writer for `options` takes the image as it is, go to
    // `finish_strips`; where that fails with an Encoding error (the strips do not make one file),
    // the image is rendered again into its 8-bit form. The lock is released on return, unless
    // render_open_image declined the cached pixels (NeedsWholeImage: nothing done). `engine` as
    // for render_open_image.
    struct OpenImageExport {
        enum class Kind : std::uint8_t { NeedsWholeImage, Finished, Bytes, Stopped, NotLoaded, Failed };
        Kind kind = Kind::NeedsWholeImage;
        std::optional<ports::Rgba8Image> bytes;  // Bytes: the 8-bit form, not yet cut or turned
        edit::CropRotation geometry;             // the crop the editor shows
        std::optional<ports::ExportError> error;  // Failed: what finish_strips gave back
    };
    using FinishStrips = std::function<std::expected<void, ports::ExportError>(ports::StripWriter&)>;
    [[nodiscard]] OpenImageExport export_open_image(std::unique_lock<Lock>& lock, ImageId s,
                                                    const image_cache::CachedImage& source, const std::atomic<bool>& stop,
                                                    const ports::ExportOptions& options, const FinishStrips& finish_strips,
                                                    dag::DagEngine* engine = nullptr);
    // Records a command under the label given (the command's own without one); the caller holds the
    // edit order and no lock of the history or the engine. An entry the history drops off its
    // oldest end is folded into the settings it starts from.
    CommandId record_locked(edit::Command command, std::optional<std::string> label = std::nullopt);
    // The command's effect on an engine that shows `open_image`, a sync that writes that image
    // included.
    [[nodiscard]] static HistoryResult<> apply_entry(dag::DagEngine& engine, const edit::Command& command,
                                                     std::optional<std::uint64_t> open_image);
    // apply_entry on the session's engine; the caller holds the edit order and the engine.
    [[nodiscard]] HistoryResult<> apply_entry_locked(const edit::Command& command);
    // The open image's starting parameters with the entries up to the cursor applied; no render.
    [[nodiscard]] HistoryResult<> rebuild_engine();
    // The entry's stored settings and history, read for opening it.
    [[nodiscard]] std::expected<ImageEdits, image::ImageError> load_image_edits(std::uint64_t catalog_id);
    // The catalog entry of a file being opened, found by its canonical path or registered in place.
    [[nodiscard]] std::expected<std::uint64_t, image::ImageError> catalog_entry_for(const std::filesystem::path& path);
    // Puts an opened image's edits into the engine and the history; the caller holds the edits lock.
    void install_edits(ImageEdits edits);
    // Writes the open image's settings (what the engine holds over the settings its history reached)
    // and its history up to the cursor to its entry, in one transaction; nothing without an entry.
    // The caller holds the edits lock and no other. Fails with the text of a change taken back: the
    // caller rolls it back.
    [[nodiscard]] HistoryResult<> save_open_edits();
    // The same, failing with the catalog's text and what became of the change.
    [[nodiscard]] std::expected<void, std::string> save_open_edits_text();
    // Undo (backward) or redo (forward).
    [[nodiscard]] HistoryResult<std::optional<CommandId>> step_through_history(bool forward);
    // Puts the written targets back, newest write first; what could not be put back.
    std::vector<SyncRestoreFailure> restore_targets(std::span<const edit::SyncTargetSnapshot> written);

    // Members are released in the reverse of this order: the engine first, the preview slot last
    // (closing the slot wakes readers still waiting on it).
    image_cache::PreviewSlot preview_;
    // Pixels of a frame no reader holds any more, for the next preview; guarded by engine_lock_.
    std::vector<std::uint8_t> spare_frame_;
    // Held only to copy or swap the pointer; taken after the engine where both are held.
    mutable std::mutex committed_lock_;
    image_cache::SharedPreviewFrame committed_frame_;
    std::shared_ptr<const image::ColorProfilePort> color_profile_;
    std::shared_ptr<const ports::XmpConverterPort> xmp_converter_;
    std::shared_ptr<ports::PresetStorePort> preset_store_;
    std::map<ports::CloudProvider, std::shared_ptr<ports::FolderBrowserPort>> folder_browsers_;
    std::map<ports::CloudProvider, std::shared_ptr<ports::PublisherPort>> publishers_;
    std::shared_ptr<const ports::WatermarkRendererPort> watermark_renderer_;
    std::shared_ptr<const ports::ExportPort> export_;
    std::shared_ptr<ports::CatalogPort> catalog_;
    std::shared_ptr<const image::ImageLoader> image_loader_;
    jobs::JobServices jobs_;  // the job registry, by value, and the job store; its own mutexes

    mutable Lock protected_lock_;
    std::set<ImageId> protected_images_;
    mutable Lock active_lock_;
    std::optional<ImageId> active_image_;
    mutable Lock infos_lock_;
    std::unordered_map<ImageId, image::ImageInfo> image_infos_;
    Tier tier_720_;
    Tier tier_1920_;
    Tier full_tier_;
    mutable Lock history_lock_;
    command::CommandHistory history_;
    mutable Lock engine_lock_;
    dag::DagEngine engine_;
    std::mutex edit_order_;
    // The image whose edits the engine and the history hold, and the settings its history starts
    // from (with their parameters); under the edit order.
    struct OpenEdits {
        std::optional<std::uint64_t> catalog_id;
        edit::EditSettings base = edit::default_edit_settings();
        dag::NodeParams base_params;
        // The stored AI mask layers whose pixels could not be read, kept in the record unchanged.
        std::vector<edit::AiMaskRef> masks_without_pixels;
    };
    OpenEdits open_;
    std::filesystem::path layer_masks_;  // set while building, read-only after
    // What a change the history records puts back when a write fails: the history, the settings it
    // starts from, and the parameters the engine held (to tell whether the preview has to follow).
    struct EditsCheckpoint {
        command::HistorySnapshot history;
        OpenEdits open;
        dag::NodeParams params;
    };
    // Taken under the edits lock before the change.
    EditsCheckpoint checkpoint();
    // Puts the checkpoint's history and starting settings back and rebuilds the engine from them;
    // true when its parameters now differ from the checkpoint's, so that the preview is to be made
    // again once the edits lock is released. The caller puts back what it wrote to other images.
    bool roll_back(EditsCheckpoint before);
    std::mutex edits_;
    // The catalog entry of each opened image's file; under infos_lock_.
    std::unordered_map<ImageId, std::uint64_t> catalog_ids_;
    // The opened images whose full size waits for its first use; under infos_lock_.
    std::unordered_map<ImageId, DeferredFull> deferred_full_;
    // One deferred full-size decode at a time, so two exports of the image decode it once. Taken
    // before any other lock of the session and never while one is held.
    std::mutex full_decode_;
};

}  // namespace corlith::session
