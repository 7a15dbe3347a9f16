// The core library's C interface, as the UI sees it: the public header next to the library
// (corlith-ffi/include/corlith_bridge.h). Nothing else of the core is included by the UI; the UI
// looks every export up by name at run time.
#pragma once

#include <corlith_bridge.h>

namespace corlith::core_client {

// The signatures of the exports the UI uses.
using ContentHashFn = decltype(&bridge_content_hash);
using StorePostFunctionFn = decltype(&bridge_store_post_function);
using InitUiApiFn = decltype(&bridge_init_ui_api);
using CreateShutdownCallbackFn = decltype(&bridge_create_shutdown_callback);
using VecNewFn = decltype(&bridge_vec_new);
using VecResizeFn = decltype(&bridge_vec_resize);
using VecFreeFn = decltype(&bridge_vec_free);
using DispatchPrimaryFn = decltype(&bridge_dispatch_primary);

// The UI's copy of the API content hash, compared with the core's at start-up.
inline constexpr int32_t kApiContentHash = CORLITH_API_CONTENT_HASH;

}  // namespace corlith::core_client
