// The core library's C interface, as the UI sees it: the public header next to the library
// (corlith-ffi/include/corlith_bridge.h) when the build has it, otherwise the same declarations
// here, so that the UI and its fake core for tests build before the library does. Nothing else of
// the core is included by the UI.
#pragma once

#if __has_include(<corlith_bridge.h>)
#include <corlith_bridge.h>
#else
#include <stdbool.h>
#include <stdint.h>

extern "C" {

#define CORLITH_API_CONTENT_HASH ((int32_t)0xA8B16538)
#define CORLITH_FUNCTION_COUNT 68

#define CORLITH_REPLY_SUCCESS 0
#define CORLITH_REPLY_ERROR 1
#define CORLITH_REPLY_END_OF_STREAM 2
#define CORLITH_REPLY_PANIC 3

// One reply as the core hands it to the post function. When the post function returns true the
// receiver owns the bytes and calls `release` once for them; when it returns false the core keeps
// and frees them.
typedef struct CorlithReplyMessage {
    uint8_t* data;
    int64_t length;
    void* release_context;
    void (*release)(uint8_t* data, int64_t length, void* release_context);
} CorlithReplyMessage;

typedef bool (*CorlithPostFunction)(int64_t port, const CorlithReplyMessage* message);
typedef void (*CorlithShutdownCallback)(void* unused);

// Declarations only: the UI looks every export up by name at run time.
void bridge_dispatch_primary(int32_t function, int64_t reply_port, uint8_t* buffer, int32_t buffer_length,
                             int32_t data_length);
int32_t bridge_content_hash(void);
uint8_t* bridge_vec_new(int32_t length);
uint8_t* bridge_vec_resize(uint8_t* block, int32_t old_length, int32_t new_length);
void bridge_vec_free(uint8_t* block, int32_t length);
void bridge_store_post_function(CorlithPostFunction post);
intptr_t bridge_init_ui_api(void* data);
CorlithShutdownCallback bridge_create_shutdown_callback(void);
}
#endif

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
