#include "api/service_cells.hpp"

namespace corlith::api {

namespace {
// Constant-initialised: a cell is usable before any constructor of the library has run.
constinit ServiceCell<session::EditorSession> g_editor;
constinit ServiceCell<ImportServices> g_import;
constinit ServiceCell<ports::AccountProvider> g_account;
constinit ServiceCell<ports::FolderBrowserPort> g_drive_folder_browser;
constinit ServiceCell<BrowserSignIn> g_oauth_sign_in;
}  // namespace

ServiceCell<session::EditorSession>& editor_cell() { return g_editor; }
ServiceCell<ImportServices>& import_cell() { return g_import; }
ServiceCell<ports::AccountProvider>& account_cell() { return g_account; }
ServiceCell<ports::FolderBrowserPort>& drive_folder_browser_cell() { return g_drive_folder_browser; }
ServiceCell<BrowserSignIn>& oauth_sign_in_cell() { return g_oauth_sign_in; }

}  // namespace corlith::api
