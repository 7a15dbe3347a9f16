// Accounts of the cloud providers and the Drive folder browser. A provider text and pasted
// credentials are checked before the cell is read, so they are reported even before init_editor.
#include <exception>

#include "api/api.hpp"
#include "api/api_json.hpp"
#include "api/provider.hpp"
#include "api/service_cells.hpp"

namespace corlith::api {

namespace {

// The prefix goes in front of the error's own text unchanged, so each caller's prefix brings its
// own colon and space, as in "Revoke failed: ". The overload below does the same for folder
// browser errors.
std::string with_prefix(std::string_view prefix, const errors::AccountError& e) {
    return std::string(prefix) + e.display();
}

std::string with_prefix(std::string_view prefix, const errors::FolderBrowserError& e) {
    return std::string(prefix) + e.display();
}

}  // namespace

// Three stages, each of which ends the call on failure: the provider text, the service cell, the
// operation. Only an operation error gets a prefix; the first two pass on their own text. The
// answer is the bare token, not JSON as in the account state functions.
ApiResult<std::string> account_access_token_for_provider(std::string provider) {
    auto which = parse_provider(provider);
    if (!which) return std::unexpected(which.error());
    auto accounts = account();
    if (!accounts) return std::unexpected(accounts.error());
    auto token = (*accounts)->access_token_for_provider(*which);
    if (!token) return std::unexpected(with_prefix("Access token failed: ", token.error()));
    // The token sits inside a local result, so without the move the return would copy the string.
    return std::move(*token);
}

// No provider is named, so there is nothing to parse and the cell is the first thing that can
// fail. The answer is the state that refresh() hands back, as JSON.
ApiResult<std::string> account_refresh() {
    auto accounts = account();
    if (!accounts) return std::unexpected(accounts.error());
    auto state = (*accounts)->refresh();
    if (!state) return std::unexpected(with_prefix("Refresh failed: ", state.error()));
    return serialize_account_state(*state);
}

ApiResult<void> account_revoke() {
    auto accounts = account();
    if (!accounts) return std::unexpected(accounts.error());
    if (auto r = (*accounts)->revoke(); !r) return std::unexpected(with_prefix("Revoke failed: ", r.error()));
    return {};
}

// The first failure wins: with bad credentials and an unknown provider together, the credentials
// error is the one reported. The service is called only once both arguments have been read.
ApiResult<std::string> account_sign_in_for_provider(std::string credentials_json, std::string provider) {
    // The reader's message is dropped: nothing of the pasted secrets is ever echoed.
    auto credentials = ports::read_oauth_credentials_argument(credentials_json);
    if (!credentials) return std::unexpected(credentials.error());
    auto which = parse_provider(provider);
    if (!which) return std::unexpected(which.error());
    auto accounts = account();
    if (!accounts) return std::unexpected(accounts.error());
    auto state = (*accounts)->sign_in_for_provider(*which, *credentials);
    if (!state) return std::unexpected(with_prefix("Sign in failed: ", state.error()));
    return serialize_account_state(*state);
}

ApiResult<void> account_sign_out_for_provider(std::string provider) {
    auto which = parse_provider(provider);
    if (!which) return std::unexpected(which.error());
    auto accounts = account();
    if (!accounts) return std::unexpected(accounts.error());
    if (auto r = (*accounts)->sign_out_for_provider(*which); !r)
        return std::unexpected(with_prefix("Sign out failed: ", r.error()));
    return {};
}

// Has the same stages as the sign-in but takes no credentials, and answers in the same JSON form
// through serialize_account_state.
ApiResult<std::string> account_state_for_provider(std::string provider) {
    auto which = parse_provider(provider);
    if (!which) return std::unexpected(which.error());
    auto accounts = account();
    if (!accounts) return std::unexpected(accounts.error());
    auto state = (*accounts)->state_for_provider(*which);
    if (!state) return std::unexpected(with_prefix("Account state failed: ", state.error()));
    return serialize_account_state(*state);
}

// Neither the name nor the parent is checked here; an absent parent_id goes to the browser service
// as an empty optional.
ApiResult<std::string> drive_create_folder(std::string name, std::optional<std::string> parent_id) {
    auto browser = drive_folder_browser();
    if (!browser) return std::unexpected(browser.error());
    auto folder = (*browser)->create_folder(name, parent_id);
    if (!folder) return std::unexpected(with_prefix("Create Drive folder failed: ", folder.error()));
    return serialize_drive_folder(*folder);
}

ApiResult<std::string> drive_list_folders(std::optional<std::string> parent_id) {
    auto browser = drive_folder_browser();
    if (!browser) return std::unexpected(browser.error());
    auto folders = (*browser)->list_folders(parent_id);
    if (!folders) return std::unexpected(with_prefix("List Drive folders failed: ", folders.error()));
    return drive_folders_to_json(*folders);
}

// Goes through the OAuth cell instead of account(), yet keeps the order of the other functions:
// provider first, then the cell.
ApiResult<std::string> sign_in_with_browser(std::string provider) {
    auto which = parse_provider(provider);
    if (!which) return std::unexpected(which.error());
    // A handle of its own, held while the browser flow runs.
    std::shared_ptr<BrowserSignIn> handshake = oauth_sign_in_cell().shared();
    // An unfilled cell shows itself as a null handle with no error to pass on, so the text is
    // supplied here.
    if (!handshake) return std::unexpected(std::string(kOAuthNotInitialized));
    // The blocking step: whatever escapes it is answered, never passed on to the caller's thread.
    try {
        auto state = handshake->sign_in_with_browser(*which);
        // This error is already a string, so it is joined directly and not through with_prefix.
        if (!state) return std::unexpected("Sign in failed: " + state.error());
        // The writing is inside the try as well, so an exception thrown here is answered like one
        // from the sign-in.
        return serialize_account_state(*state);
    } catch (const std::exception& e) {
        return std::unexpected(std::string("Task execution error: ") + e.what());
    } catch (...) {
        // A thrown object that is not a std::exception has no what() to quote, hence the fixed
        // text.
        return std::unexpected(std::string("Task execution error: the sign-in task ended abnormally"));
    }
}

}  // namespace corlith::api
