// The five service cells that init_editor fills: the editor session, the import service with the
// volume lister, the account service, the Drive folder browser and the browser sign-in. Every API
// function reaches its service through one of them.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "api/service_cell.hpp"
#include "application/ports/account_provider.hpp"
#include "application/ports/cloud_provider.hpp"
#include "application/ports/folder_browser_port.hpp"
#include "application/ports/volume_lister_port.hpp"

namespace corlith::session {
class EditorSession;
}
namespace corlith::import {
class ImportService;
}

namespace corlith::api {

// The browser sign-in as the API calls it: blocks until the browser flow has ended; a failure
// gives the handshake error's display text.
class BrowserSignIn {
public:
    virtual ~BrowserSignIn() = default;
    [[nodiscard]] virtual std::expected<ports::AccountState, std::string> sign_in_with_browser(ports::CloudProvider provider) = 0;
};

// What the IMPORT cell holds: the import service and the lister of its sources.
struct ImportServices {
    std::shared_ptr<import::ImportService> service;
    std::shared_ptr<ports::VolumeListerPort> volumes;
};

ServiceCell<session::EditorSession>& editor_cell();
ServiceCell<ImportServices>& import_cell();
ServiceCell<ports::AccountProvider>& account_cell();
ServiceCell<ports::FolderBrowserPort>& drive_folder_browser_cell();
ServiceCell<BrowserSignIn>& oauth_sign_in_cell();

// What a function answers when it finds its cell empty.
inline constexpr std::string_view kEditorNotInitialized = "Editor not initialized. Call init_editor() first.";
inline constexpr std::string_view kImportNotInitialized = "Import not initialized. Call init_editor() first.";
inline constexpr std::string_view kAccountNotInitialized = "Account not initialized. Call init_editor() first.";
inline constexpr std::string_view kDriveNotInitialized =
    "Drive folder browser not initialized. Call init_editor() first.";
inline constexpr std::string_view kOAuthNotInitialized = "OAuth handshake not initialized. Call init_editor() first.";

// What init_editor answers when it finds a cell already filled.
inline constexpr std::string_view kEditorAlreadyInitialized =
    "Editor already initialized. init_editor() must be called only once.";
inline constexpr std::string_view kImportAlreadyInitialized =
    "Import already initialized. init_editor() must be called only once.";
inline constexpr std::string_view kAccountAlreadyInitialized =
    "Account already initialized. init_editor() must be called only once.";
inline constexpr std::string_view kDriveAlreadyInitialized =
    "Drive folder browser already initialized. init_editor() must be called only once.";

// The service of a cell, or the cell's text while it is empty.
template <class T>
[[nodiscard]] std::expected<T*, std::string> read_cell(const ServiceCell<T>& cell, std::string_view empty_text) {
    if (T* service = cell.get()) return service;
    return std::unexpected(std::string(empty_text));
}

[[nodiscard]] inline std::expected<session::EditorSession*, std::string> editor() {
    return read_cell(editor_cell(), kEditorNotInitialized);
}
[[nodiscard]] inline std::expected<ImportServices*, std::string> import_services() {
    return read_cell(import_cell(), kImportNotInitialized);
}
[[nodiscard]] inline std::expected<ports::AccountProvider*, std::string> account() {
    return read_cell(account_cell(), kAccountNotInitialized);
}
[[nodiscard]] inline std::expected<ports::FolderBrowserPort*, std::string> drive_folder_browser() {
    return read_cell(drive_folder_browser_cell(), kDriveNotInitialized);
}

}  // namespace corlith::api
