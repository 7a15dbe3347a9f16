// The API functions of the UI-core boundary as plain functions: each reads its arguments strictly,
// reaches its service through a service cell, runs one operation and answers its value or one
// error text. Arguments are taken by value, as the bridge's tasks hand them over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/api_records.hpp"

namespace corlith::api {

// ---- accounts and Drive ----
ApiResult<std::string> account_access_token_for_provider(std::string provider);
ApiResult<std::string> account_refresh();
ApiResult<void> account_revoke();
ApiResult<std::string> account_sign_in_for_provider(std::string credentials_json, std::string provider);
ApiResult<void> account_sign_out_for_provider(std::string provider);
ApiResult<std::string> account_state_for_provider(std::string provider);
ApiResult<std::string> drive_create_folder(std::string name, std::optional<std::string> parent_id);
ApiResult<std::string> drive_list_folders(std::optional<std::string> parent_id);
// Blocks its thread until the browser flow has ended (minutes at most): the bridge runs it on a
// thread of its own, never on a worker of the pool.
ApiResult<std::string> sign_in_with_browser(std::string provider);

}  // namespace corlith::api
