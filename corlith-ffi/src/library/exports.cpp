// The C exports of libcorlith_ffi.so (declared in corlith_bridge.h) over the process-wide reply
// path and bridge. Both are made once and never destroyed: workers may still be posting while the
// process exits.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "api/api_table.hpp"
#include "api/core_shutdown.hpp"
#include "bridge/bridge.hpp"
#include "bridge/call_buffer_reader.hpp"
#include "bridge/reply_path.hpp"
#include "corlith_bridge.h"

namespace {

using namespace corlith::bridge;

ReplyPath& replies() {
    static ReplyPath* path = new ReplyPath();
    return *path;
}

// Made by the first call through any entry; calls that arrive meanwhile wait for it. A bridge that
// cannot be made (no thread could be started) leaves nothing to answer with: the process ends.
Bridge& bridge() {
    static Bridge* handler = [] {
        try {
            return new Bridge(corlith::api::api_table(), replies());
        } catch (...) {
            std::fputs("corlith bridge: the worker pool could not be started\n", stderr);
            std::abort();
        }
    }();
    return *handler;
}

// Once the UI engine has shut down no call will come: the stores are closed (the API has no
// shutdown function of its own).
void run_shutdown_callback(void*) {
    if (replies().shutdown_callback_ran()) corlith::api::shut_down_core();
}

}  // namespace

extern "C" {

void bridge_dispatch_primary(int32_t function, int64_t reply_port, uint8_t* buffer, int32_t buffer_length,
                             int32_t data_length) {
    if (find_call(function) == nullptr) unreachable();
    bridge().dispatch(function, reply_port, buffer, buffer_length, data_length);
}

int32_t bridge_content_hash(void) { return kApiContentHash; }

void bridge_dispatch_sync(int32_t, uint8_t*, int32_t, int32_t) { unreachable(); }

void bridge_deliver_callback_output(int32_t, uint8_t* buffer, int32_t, int32_t) { call_buffer_free(buffer); }

uint8_t* bridge_vec_new(int32_t length) { return call_buffer_new(length); }

uint8_t* bridge_vec_resize(uint8_t* block, int32_t old_length, int32_t new_length) {
    return call_buffer_resize(block, old_length, new_length);
}

void bridge_vec_free(uint8_t* block, int32_t) { call_buffer_free(block); }

void bridge_store_post_function(CorlithPostFunction post) { replies().store_post_function(post); }

intptr_t bridge_init_ui_api(void* data) {
    static std::atomic<void*> ui_api{nullptr};  // kept; the core uses nothing in it
    ui_api.store(data);
    return 0;
}

CorlithShutdownCallback bridge_create_shutdown_callback(void) {
    replies().shutdown_callback_created();
    return &run_shutdown_callback;
}

void bridge_release_reply(uint8_t* data, int64_t length, void* release_context) {
    release_reply_message(data, length, release_context);
}

}  // extern "C"
