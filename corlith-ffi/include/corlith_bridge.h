/* The C interface of libcorlith_ffi.so, the core library: everything that crosses between the UI
 * and the core. The UI loads the library at run time, looks these functions up by name and talks
 * to the core only through them.
 *
 * A call: the UI takes a buffer from bridge_vec_new, writes the call's arguments into it in the
 * bridge byte format (little-endian, no padding; texts and lists as an int32 count and their
 * elements; options as a presence byte and the value) and passes it to bridge_dispatch_primary
 * with the function number (1 to 68, the byte order of the API's function names; the generated
 * C++ header corlith_api_ids.hpp names each, as corlith::api_ids::fn::open_image) and a reply port
 * of its own. The core reads the arguments on the calling thread, frees the buffer and returns;
 * the function runs on one of the core's workers, and its one reply is posted to the reply port
 * through the post function the UI stored with bridge_store_post_function.
 *
 * The reply is one byte message (CorlithReplyMessage): a reply code (CORLITH_REPLY_*) followed by
 * the payload: the result in its wire type for a success, a text for an error or a panic.
 */
#ifndef CORLITH_BRIDGE_H
#define CORLITH_BRIDGE_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library is built with hidden symbols; these are the ones it shows. */
#if defined(__GNUC__)
#define CORLITH_BRIDGE_EXPORT __attribute__((visibility("default")))
#else
#define CORLITH_BRIDGE_EXPORT
#endif

/* The API content hash the core was built with; bridge_content_hash() returns it. A UI built from
 * another API definition sees a different value and must not call the core. */
#define CORLITH_API_CONTENT_HASH ((int32_t)0xD12D0735)

/* Function numbers are 1 to CORLITH_FUNCTION_COUNT. */
#define CORLITH_FUNCTION_COUNT 68

/* The first byte of every reply. */
#define CORLITH_REPLY_SUCCESS 0       /* the result in its wire type (nothing for a unit result) */
#define CORLITH_REPLY_ERROR 1         /* a text: the function's error message */
#define CORLITH_REPLY_END_OF_STREAM 2 /* nothing; no function of this API sends it */
#define CORLITH_REPLY_PANIC 3         /* a text: the message of an unexpected failure */

/* How init_editor's error begins when another running program has the catalog open: this text,
 * then " (process <its id>): " (or " (process id unknown): ") and the catalog's path. The UI then
 * says so in that one line and ends instead of starting on a catalog it cannot use. */
#define CORLITH_CATALOG_IN_USE "Failed to init catalog: the catalog is open in another Velquin window"

/* One reply, as the core hands it to the post function.
 *
 * Ownership: the struct itself lives only for the duration of the post function's call; the
 * receiver copies its fields. The bytes at `data` stay in the core's allocator:
 * - when the post function returns true, the receiver owns the bytes; it must call
 *   `release(data, length, release_context)` exactly once when it no longer needs them, from any
 *   thread, and must not free them any other way;
 * - when it returns false (the port is closed), the receiver has taken nothing and the core frees
 *   the bytes at once. */
typedef struct CorlithReplyMessage {
    uint8_t* data;   /* the reply envelope: the reply code, then the payload */
    int64_t length;  /* the number of bytes at data, at least 1 */
    void* release_context;
    void (*release)(uint8_t* data, int64_t length, void* release_context);
} CorlithReplyMessage;

/* The UI's message-posting function: delivers `message` to `port` (on the UI's own thread, later)
 * and returns true, or returns false when the port is closed. The core calls it from its worker
 * threads, several at once, and once from the calling thread for a call buffer that cannot be
 * read. It must not throw; a post function that throws counts as having refused the message. */
typedef bool (*CorlithPostFunction)(int64_t port, const CorlithReplyMessage* message);

/* The callback bridge_create_shutdown_callback returns; its argument is not read. */
typedef void (*CorlithShutdownCallback)(void* unused);

/* ---- the library's own exports ---- */

/* Dispatches one call: `function` 1 to 68, `reply_port` the UI's port for this call's one reply,
 * `buffer` from bridge_vec_new / bridge_vec_resize, `buffer_length` its allocated length and
 * `data_length` the bytes written. The core owns the buffer from this moment and frees it; the UI
 * must not touch it again. Returns once the arguments are read and the call is queued; a buffer
 * that cannot be read (too short, a negative count, a text that is not UTF-8, bytes left over) is
 * answered with a panic reply and the function does not run. Any other function number is an
 * internal error and ends the process ("internal error: entered unreachable code"). */
CORLITH_BRIDGE_EXPORT void bridge_dispatch_primary(int32_t function, int64_t reply_port, uint8_t* buffer, int32_t buffer_length,
                             int32_t data_length);

/* The API content hash (CORLITH_API_CONTENT_HASH); the same value on every call. */
CORLITH_BRIDGE_EXPORT int32_t bridge_content_hash(void);

/* The entry for synchronous calls. This API has none: any call ends the process with the internal
 * error "internal error: entered unreachable code". No argument is read. */
CORLITH_BRIDGE_EXPORT void bridge_dispatch_sync(int32_t function, uint8_t* buffer, int32_t buffer_length, int32_t data_length);

/* Hands bytes to the core as the output of a UI-side callback. No API function takes a callback:
 * the core takes the buffer (from bridge_vec_new) and frees it. The UI does not call this. */
CORLITH_BRIDGE_EXPORT void bridge_deliver_callback_output(int32_t callback, uint8_t* buffer, int32_t buffer_length, int32_t data_length);

/* ---- the bridge run time ---- */

/* A zero-filled block of `length` bytes from the core's allocator (length 0 gives a valid address
 * of an empty block); NULL for a negative length or when memory runs out. */
CORLITH_BRIDGE_EXPORT uint8_t* bridge_vec_new(int32_t length);

/* The block grown (the new bytes zero) or shrunk, its content kept up to the smaller length; the
 * returned address replaces the old one. NULL for a negative length or when memory runs out, and
 * the old block then stays valid and unchanged. */
CORLITH_BRIDGE_EXPORT uint8_t* bridge_vec_resize(uint8_t* block, int32_t old_length, int32_t new_length);

/* Frees a block from bridge_vec_new / bridge_vec_resize. The UI never needs it: the core frees
 * every call buffer it is given. */
CORLITH_BRIDGE_EXPORT void bridge_vec_free(uint8_t* block, int32_t length);

/* Stores the post function for the whole process; every reply is posted through it. Store it
 * before the first call. Replies posted while none is stored are dropped (and freed). */
CORLITH_BRIDGE_EXPORT void bridge_store_post_function(CorlithPostFunction post);

/* Gives the core the UI engine's interface data. The core keeps the pointer and uses nothing in
 * it; the result is 0. */
CORLITH_BRIDGE_EXPORT intptr_t bridge_init_ui_api(void* data);

/* A callback for the UI to run when its execution environment shuts down. Each creation is
 * counted; once as many callbacks have run as were created, the stored post function is replaced
 * by one that accepts every message, delivers none and frees its bytes. */
CORLITH_BRIDGE_EXPORT CorlithShutdownCallback bridge_create_shutdown_callback(void);

/* The release function that reply messages name (CorlithReplyMessage.release): frees the bytes of
 * a reply that the UI took over. */
CORLITH_BRIDGE_EXPORT void bridge_release_reply(uint8_t* data, int64_t length, void* release_context);

#ifdef __cplusplus
}
#endif

#endif /* CORLITH_BRIDGE_H */
