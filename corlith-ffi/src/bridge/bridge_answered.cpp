/*
 * Fills eight rows of the call table with small functions that look up a service at the time of
 * the call and forward to it. When the lookup gives null, the row answers with the matching error
 * text instead. Because nothing is looked up during installation, the table can be filled before
 * the services exist.
 */
#include "bridge/bridge_answered.hpp"

#include <memory>

namespace corlith::bridge {

namespace {

std::unexpected<std::string> not_initialized(std::string_view text) { return std::unexpected(std::string(text)); }

}  // namespace

void install_bridge_answered(ApiTable& table, ServiceCells cells) {
    // The functions share ownership of one copy of the cells, so it outlives this call and copies
    // of the table point to the same cells.
    auto shared = std::make_shared<const ServiceCells>(std::move(cells));
    // The test of the std::function comes first because calling an empty one throws
    // std::bad_function_call.
    auto editor = [shared]() -> EditorCellService* { return shared->editor ? shared->editor() : nullptr; };
    auto import = [shared]() -> ImportCellService* { return shared->import ? shared->import() : nullptr; };

    table.can_redo = [editor]() -> ApiResult<bool> {
        if (auto* e = editor()) return e->can_redo();
        return not_initialized(kEditorNotInitialized);
    };
    table.can_undo = [editor]() -> ApiResult<bool> {
        if (auto* e = editor()) return e->can_undo();
        return not_initialized(kEditorNotInitialized);
    };
    table.current_history_index = [editor]() -> ApiResult<std::uint32_t> {
        auto* e = editor();
        if (e == nullptr) return not_initialized(kEditorNotInitialized);
        const std::int64_t c = e->current_history_index();
        // Negative values become 0, and larger ones wrap: 7 stays 7, while 4294967297 gives 1.
        return static_cast<std::uint32_t>(c > 0 ? c : 0);  // its low 32 bits on the wire
    };
    table.protect_image = [editor](std::uint64_t image_id) -> ApiResult<void> {
        auto* e = editor();
        if (e == nullptr) return not_initialized(kEditorNotInitialized);
        e->protect_image(image_id);
        // An empty ApiResult<void> means success; the service call itself returns nothing to pass
        // on.
        return {};
    };
    table.unprotect_image = [editor](std::uint64_t image_id) -> ApiResult<void> {
        auto* e = editor();
        if (e == nullptr) return not_initialized(kEditorNotInitialized);
        e->unprotect_image(image_id);
        return {};
    };
    table.release_image = [editor](std::uint64_t image_id) -> ApiResult<bool> {
        if (auto* e = editor()) return e->release_image(image_id);
        return not_initialized(kEditorNotInitialized);
    };
    table.remove_job = [editor](std::uint64_t job_id) -> ApiResult<bool> {
        if (auto* e = editor()) return e->remove_job(job_id);
        return not_initialized(kEditorNotInitialized);
    };
    // The one row that goes through the import cell, so its error text differs from the others.
    table.create_import_job = [import](std::uint64_t total) -> ApiResult<std::uint64_t> {
        if (auto* i = import()) return i->create_import_job(total);
        return not_initialized(kImportNotInitialized);
    };
}

}  // namespace corlith::bridge
