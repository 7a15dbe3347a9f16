// The eight API functions whose bodies the bridge carries: one check of a service cell and one
// call into the editor session or the import service. `can_redo`, `can_undo`,
// `current_history_index`, `protect_image`, `unprotect_image`, `release_image` and `remove_job`
// use the EDITOR cell, `create_import_job` the IMPORT cell.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "bridge/call_table.hpp"

namespace corlith::bridge {

inline constexpr std::string_view kEditorNotInitialized = "Editor not initialized. Call init_editor() first.";
inline constexpr std::string_view kImportNotInitialized = "Import not initialized. Call init_editor() first.";

// What these functions use of the editor session. None of the operations can fail.
class EditorCellService {
public:
    virtual ~EditorCellService() = default;
    virtual bool can_redo() const = 0;
    virtual bool can_undo() const = 0;
    // The history cursor when above 0, else 0.
    virtual std::int64_t current_history_index() const = 0;
    virtual void protect_image(std::uint64_t image_id) = 0;
    virtual void unprotect_image(std::uint64_t image_id) = 0;
    // Whether the full-size tier held a copy.
    virtual bool release_image(std::uint64_t image_id) = 0;
    // Whether a job that had ended was removed from the session's registry.
    virtual bool remove_job(std::uint64_t job_id) = 0;
};

// What `create_import_job` uses of the import service.
class ImportCellService {
public:
    virtual ~ImportCellService() = default;
    // A job of kind "import" with that total, priority 0 and no retries; its id.
    virtual std::uint64_t create_import_job(std::uint64_t total) = 0;
};

// How the functions read the cells: each gives the service that its cell holds, or null while
// init_editor has not set it. A set cell never changes, so the pointer stays valid; an empty
// std::function reads as a cell that is never set.
struct ServiceCells {
    std::function<EditorCellService*()> editor;
    std::function<ImportCellService*()> import;
};

// Puts the eight functions, reading `cells`, into their rows of the table.
void install_bridge_answered(ApiTable& table, ServiceCells cells);

}  // namespace corlith::bridge
