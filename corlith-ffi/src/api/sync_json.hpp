// The JSON text of the settings-copy results (sync_settings, apply_edit_settings): a record writer,
// one object per target in the session's order.
#pragma once

#include <string>
#include <vector>

#include "application/mod/settings_sync.hpp"

namespace corlith::api {

// [{"image_id":…,"policy":"overwrite"|"merge"|"skip","changed":…,"warnings":[…],"error":… or null}…]
std::string sync_results_to_json(const std::vector<session::SyncResult>& results);

}  // namespace corlith::api
