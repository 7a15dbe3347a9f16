/*
 * Sets up an editing session and gives read access to its state. The constructor takes the four
 * main services, and the chained with_ calls add optional ones or replace defaults. Apart from
 * with_cache_limits these take no lock here, so they belong before the session is used from
 * several threads. The getters for parameters, image info and history copy their answer under a
 * shared lock, so callers hold no lock but may see a state that has since moved on. Job calls go
 * straight to jobs_.
 */
#include "application/mod/editor_session.hpp"

namespace corlith::session {

EditorSession::EditorSession(std::shared_ptr<const image::ImageLoader> image_loader,
                             std::shared_ptr<ports::CatalogPort> catalog,
                             std::shared_ptr<const image::ColorProfilePort> color_profile,
                             std::shared_ptr<const ports::ExportPort> export_port)
    : color_profile_(std::move(color_profile)),
      export_(std::move(export_port)),
      catalog_(std::move(catalog)),
      image_loader_(std::move(image_loader)) {}

EditorSession::~EditorSession() = default;

EditorSession& EditorSession::with_job_store(std::shared_ptr<ports::JobStorePort> store) {
    jobs_.set_store(std::move(store));
    return *this;
}

EditorSession& EditorSession::with_preset_store(std::shared_ptr<ports::PresetStorePort> store) {
    preset_store_ = std::move(store);
    return *this;
}

EditorSession& EditorSession::with_xmp_converter(std::shared_ptr<const ports::XmpConverterPort> converter) {
    xmp_converter_ = std::move(converter);
    return *this;
}

EditorSession& EditorSession::with_watermark_renderer(std::shared_ptr<const ports::WatermarkRendererPort> renderer) {
    watermark_renderer_ = std::move(renderer);
    return *this;
}

// The limits apply to each tier, not to the sum: 100 MB allows up to 300 MB over the three. Each
// tier gets a new cache, so images cached so far are dropped.
EditorSession& EditorSession::with_cache_limits(std::uint64_t max_bytes, std::uint64_t max_items) {
    for (Tier* t : {&full_tier_, &tier_1920_, &tier_720_}) {
        // Ends with each pass, so no two tier locks are held together, and none is held when
        // infos_lock_ is taken.
        std::unique_lock lock(t->lock);
        t->cache = image_cache::ImageCacheTier(max_bytes, max_items);
    }
    // A full size still to come from its file is dropped with the rest.
    std::unique_lock lock(infos_lock_);
    deferred_full_.clear();
    return *this;
}

EditorSession& EditorSession::with_job_registry(jobs::JobRegistryConfig config) {
    jobs_.replace_registry(config, std::make_shared<ports::SystemClock>());
    return *this;
}

EditorSession& EditorSession::with_job_id_allocator(std::shared_ptr<jobs::JobIdAllocator> ids) {
    jobs_.set_ids(std::move(ids));
    return *this;
}

// One publisher per provider: a second call for the same provider replaces the first. Storing null
// looks the same to publisher() as never setting one.
EditorSession& EditorSession::with_publisher(ports::CloudProvider provider,
                                             std::shared_ptr<ports::PublisherPort> publisher) {
    publishers_[provider] = std::move(publisher);
    return *this;
}

EditorSession& EditorSession::with_folder_browser(ports::CloudProvider provider,
                                                  std::shared_ptr<ports::FolderBrowserPort> browser) {
    folder_browsers_[provider] = std::move(browser);
    return *this;
}

EditorSession& EditorSession::with_history_clock(command::HistoryClock clock) {
    history_.set_clock(std::move(clock));
    return *this;
}

EditorSession& EditorSession::with_layer_mask_folder(std::filesystem::path folder) {
    layer_masks_ = std::move(folder);
    return *this;
}

// Returns null for a provider that was not set up, so callers must check. The shared pointer keeps
// the publisher alive even if it is replaced during use.
std::shared_ptr<ports::PublisherPort> EditorSession::publisher(ports::CloudProvider provider) const {
    auto it = publishers_.find(provider);
    return it == publishers_.end() ? nullptr : it->second;
}

std::shared_ptr<ports::FolderBrowserPort> EditorSession::folder_browser(ports::CloudProvider provider) const {
    auto it = folder_browsers_.find(provider);
    return it == folder_browsers_.end() ? nullptr : it->second;
}

// A copy made under the lock is consistent: execute_command writes under the exclusive lock, so
// the crop edges here come from the same edit.
dag::NodeParams EditorSession::get_active_params() const {
    std::shared_lock lock(engine_lock_);
    return engine_.params;
}

// Works for any id with stored info, not just the active image; an unknown id gives an empty
// result.
std::optional<image::ImageInfo> EditorSession::get_active_image_info(ImageId id) const {
    std::shared_lock lock(infos_lock_);
    auto it = image_infos_.find(id);
    if (it == image_infos_.end()) return std::nullopt;
    return it->second;
}

std::optional<ImageId> EditorSession::active_image_id() const {
    std::shared_lock lock(active_lock_);
    return active_image_;
}

image_cache::PreviewReader EditorSession::clone_preview_slot() const { return preview_.subscribe(); }

// Uses only its arguments and no session state, so guarding the list is up to the caller.
void EditorSession::push_local_adjustment(std::vector<dag::LocalAdjustmentLayer>& layers,
                                          dag::LocalAdjustmentLayer layer) {
    layers.push_back(std::move(layer));
}

// Only a hint, since another edit may follow at once. Calling undo() without asking is fine: with
// nothing to undo it returns an empty id.
bool EditorSession::can_undo() const {
    std::shared_lock lock(history_lock_);
    return history_.can_undo();
}

bool EditorSession::can_redo() const {
    std::shared_lock lock(history_lock_);
    return history_.can_redo();
}

std::uint64_t EditorSession::current_history_index() const {
    std::shared_lock lock(history_lock_);
    return history_.current_history_index();
}

// Copies each entry with its command, so the cost grows with the history. The cursor is not
// included; current_history_index() locks separately, and an edit may fall between the two calls.
std::vector<CommandHistoryEntry> EditorSession::get_history_summary() const {
    std::shared_lock lock(history_lock_);
    return history_.entries().entries;
}

// ---- Job services: the registry and the store, each change saved whole ----

jobs::JobResult<jobs::JobId> EditorSession::create_job(std::string kind, std::uint64_t total,
                                                       std::uint64_t base_delay_ms, std::uint32_t max_attempts) {
    // No session lock is taken for this or the job calls below, and results from jobs_, errors
    // included, are returned unchanged.
    return jobs_.create_job(std::move(kind), total, base_delay_ms, max_attempts);
}
jobs::JobResult<> EditorSession::start_job(jobs::JobId id) { return jobs_.start_job(id); }
jobs::JobResult<> EditorSession::complete_job(jobs::JobId id) { return jobs_.complete_job(id); }
jobs::JobResult<> EditorSession::fail_job(jobs::JobId id, std::string message) {
    return jobs_.fail_job(id, std::move(message));
}
jobs::JobResult<> EditorSession::cancel_job(jobs::JobId id) { return jobs_.cancel_job(id); }
jobs::JobResult<> EditorSession::report_job_progress(jobs::JobId id, std::uint64_t completed,
                                                     std::optional<std::string> message) {
    return jobs_.report_job_progress(id, completed, std::move(message));
}
bool EditorSession::remove_job(jobs::JobId id) { return jobs_.remove_job(id); }
std::optional<jobs::JobRecord> EditorSession::get_job_state(jobs::JobId id) { return jobs_.get_job_state(id); }
std::vector<jobs::JobRecord> EditorSession::list_jobs() { return jobs_.list_jobs(); }
jobs::JobDiagnostics EditorSession::job_diagnostics() { return jobs_.job_diagnostics(); }
jobs::JobResult<> EditorSession::persist_job(jobs::JobId id) { return jobs_.persist_job(id); }

}  // namespace corlith::session
