// The call table over the API functions: each row calls its function and, where the API's record
// and the wire record are two types, converts the answer. Pixel and mask bytes are moved or shared
// into the wire records, never copied: the reply writer makes the one copy a reply needs.
#include "api/api_table.hpp"

#include <utility>

#include "api/api.hpp"
#include "api/service_cells.hpp"
#include "application/import/import_service.hpp"
#include "application/mod/editor_session.hpp"
#include "bridge/bridge_answered.hpp"

namespace corlith::api {

namespace {

template <class T>
using WireResult = bridge::ApiResult<T>;

// ---- the API's records as the bridge writes them

bridge::ItemErrorDto to_wire(ItemErrorDto&& e) { return {std::move(e.item_id), std::move(e.message)}; }

bridge::JobStateDto to_wire(JobStateDto&& j) {
    bridge::JobStateDto w;
    w.job_id = j.job_id;
    w.kind = std::move(j.kind);
    w.state = std::move(j.state);
    w.completed = j.completed;
    w.total = j.total;
    w.progress = j.progress;
    w.message = std::move(j.message);
    w.attempts = j.attempts;
    w.retryable = j.retryable;
    w.item_errors.reserve(j.item_errors.size());
    for (ItemErrorDto& e : j.item_errors) w.item_errors.push_back(to_wire(std::move(e)));
    return w;
}

bridge::ImportVolumeDto to_wire(ImportVolumeDto&& v) { return {std::move(v.root), std::move(v.label), v.read_only}; }

bridge::ImportSummaryDto to_wire(ImportSummaryDto&& s) {
    return {s.imported, s.skipped, s.failed, s.cancelled, s.cataloged, s.verified_from_destination};
}

bridge::PaletteColorDto to_wire(PaletteColorDto&& c) { return {c.r, c.g, c.b, std::move(c.hex), c.share}; }

bridge::PreviewRgba to_wire(PreviewRgba&& p) {
    // The frame stays where the preview slot published it; the wire record shares it.
    const SharedBytes& rgba = p.rgba;
    return {p.width, p.height, bridge::Bytes::shared(rgba.owner(), rgba.data(), rgba.size())};
}

bridge::AiMaskDto to_wire(AiMaskDto&& m) {
    return {std::move(m.mask_id), std::move(m.label), m.width, m.height, bridge::Bytes(std::move(m.mask)), m.made_by_model};
}

bridge::Bytes to_wire(std::vector<std::uint8_t>&& bytes) { return bridge::Bytes(std::move(bytes)); }

template <class T>
auto to_wire(std::optional<T>&& v) -> std::optional<decltype(to_wire(std::move(*v)))> {
    if (!v) return std::nullopt;
    return to_wire(std::move(*v));
}

template <class T>
auto to_wire(std::vector<T>&& items) -> std::vector<decltype(to_wire(std::move(items.front())))> {
    std::vector<decltype(to_wire(std::move(items.front())))> out;
    out.reserve(items.size());
    for (T& item : items) out.push_back(to_wire(std::move(item)));
    return out;
}

// A function whose answer needs converting: its value through to_wire, its error text as it is.
template <auto Function>
auto converted() {
    return [](auto... args) {
        auto r = Function(std::move(args)...);
        using Wire = decltype(to_wire(std::move(*r)));
        if (!r) return WireResult<Wire>(std::unexpect, std::move(r.error()));
        return WireResult<Wire>(to_wire(std::move(*r)));
    };
}

// ---- the cells that the bridge's own eight functions read

class EditorCell final : public bridge::EditorCellService {
public:
    explicit EditorCell(session::EditorSession& s) : s_(s) {}
    bool can_redo() const override { return s_.can_redo(); }
    bool can_undo() const override { return s_.can_undo(); }
    std::int64_t current_history_index() const override {
        // At most the history's length (20 entries), so it always fits.
        return static_cast<std::int64_t>(s_.current_history_index());
    }
    void protect_image(std::uint64_t image_id) override { s_.protect_image(image_id); }
    void unprotect_image(std::uint64_t image_id) override { s_.unprotect_image(image_id); }
    bool release_image(std::uint64_t image_id) override { return s_.release_image(image_id); }
    bool remove_job(std::uint64_t job_id) override { return s_.remove_job(job_id); }

private:
    session::EditorSession& s_;
};

class ImportCell final : public bridge::ImportCellService {
public:
    explicit ImportCell(import::ImportService& s) : s_(s) {}
    std::uint64_t create_import_job(std::uint64_t total) override { return s_.create_import_job(total); }

private:
    import::ImportService& s_;
};

// A cell's view, made the first time the cell is found set; a set cell never changes, so neither
// does its view, which lives as long as the process (as the cell's service does).
template <class View, class Service>
View* view_of(Service* service) {
    if (service == nullptr) return nullptr;
    static View* view = new View(*service);
    return view;
}

}  // namespace

bridge::ApiTable api_table() {
    bridge::ApiTable t;
    t.account_access_token_for_provider = &account_access_token_for_provider;
    t.account_refresh = &account_refresh;
    t.account_revoke = &account_revoke;
    t.account_sign_in_for_provider = &account_sign_in_for_provider;
    t.account_sign_out_for_provider = &account_sign_out_for_provider;
    t.account_state_for_provider = &account_state_for_provider;
    t.apply_edit_settings = &apply_edit_settings;
    t.apply_tone_preview = &apply_tone_preview;
    t.cache_diagnostics = &cache_diagnostics;
    t.cancel_import = &cancel_import;
    t.cancel_job = &cancel_job;
    t.clear_catalog = &clear_catalog;
    t.complete_job = &complete_job;
    t.create_job = &create_job;
    t.delete_layer = &delete_layer;
    t.delete_preset = &delete_preset;
    t.drive_create_folder = &drive_create_folder;
    t.drive_list_folders = &drive_list_folders;
    t.execute_command = &execute_command;
    t.export_batch = &export_batch;
    t.export_image = &export_image;
    t.extract_image_palette = converted<&extract_image_palette>();
    t.fail_job = &fail_job;
    t.generate_ai_mask = converted<&generate_ai_mask>();
    t.get_active_image_info = &get_active_image_info;
    t.get_active_params = &get_active_params;
    t.get_history_summary = &get_history_summary;
    t.get_job_state = converted<&get_job_state>();
    t.get_preview_rgba = converted<&get_preview_rgba>();
    t.get_thumbnail = converted<&get_thumbnail>();
    t.import_catalog_folder = &import_catalog_folder;
    t.import_job_state = converted<&import_job_state>();
    t.init_editor = &init_editor;
    t.invert_layer = &invert_layer;
    t.job_diagnostics = &job_diagnostics;
    t.jump_to_history_index = &jump_to_history_index;
    t.list_groups = &list_groups;
    t.list_import_jobs = converted<&list_import_jobs>();
    t.list_jobs = converted<&list_jobs>();
    t.list_presets = &list_presets;
    t.list_volumes = converted<&list_volumes>();
    t.load_preset = &load_preset;
    t.open_image = &open_image;
    t.publish_batch = &publish_batch;
    t.redo = &redo;
    t.remove_catalog_entry = &remove_catalog_entry;
    t.report_job_progress = &report_job_progress;
    t.restore_import_jobs = &restore_import_jobs;
    t.run_import = converted<&run_import>();
    t.save_preset = &save_preset;
    t.search_catalog = &search_catalog;
    t.set_group_primary = &set_group_primary;
    t.set_layer_params = &set_layer_params;
    t.set_stack_state = &set_stack_state;
    t.sign_in_with_browser = &sign_in_with_browser;
    t.start_job = &start_job;
    t.sync_settings = &sync_settings;
    t.undo = &undo;
    t.xmp_export = &xmp_export;
    t.xmp_import = &xmp_import;
    // can_redo, can_undo, create_import_job, current_history_index, protect_image, release_image,
    // remove_job and unprotect_image: answered by the bridge over the EDITOR and IMPORT cells.
    bridge::install_bridge_answered(
        t, {
               .editor = [] { return view_of<EditorCell>(editor_cell().get()); },
               .import = []() -> bridge::ImportCellService* {
                   ImportServices* services = import_cell().get();
                   return services ? view_of<ImportCell>(services->service.get()) : nullptr;
               },
           });
    return t;
}

}  // namespace corlith::api
