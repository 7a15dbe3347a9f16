/* The control interface of the fake core library (a libcorlith_ffi.so for tests). It exports the
 * bridge's C interface, records every call it is given and answers with scripted replies, posted
 * from its own thread after a scripted delay. Unscripted calls are answered with an error text.
 *
 * Out of process it is driven by the environment:
 *   FAKE_CORE_CONTENT_HASH  the value bridge_content_hash returns (decimal), instead of the UI's
 *   FAKE_CORE_SCRIPT        a file of scripted replies, one a line: function delay_ms hex_bytes
 *   FAKE_CORE_LOG           a file to which each registration and call is appended as a line:
 *                           "store_post_function", "init_ui_api", "create_shutdown_callback",
 *                           "shutdown_callback_ran", "call <function> <hex data>"
 */
#ifndef CORLITH_FAKE_CORE_H
#define CORLITH_FAKE_CORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FakeCoreCall {
    int32_t function;
    int64_t reply_port;
    int32_t buffer_length;
    int32_t data_length;
    /* The buffer was one the fake allocated, and buffer_length was its allocated length. */
    int32_t buffer_known;
    const uint8_t* data; /* data_length bytes, valid until fake_core_reset */
} FakeCoreCall;

typedef struct FakeCoreCounters {
    int32_t store_post_function;
    int32_t init_ui_api;
    int32_t shutdown_callbacks_created;
    int32_t shutdown_callbacks_ran;
    int64_t live_call_buffers;   /* allocated and not yet freed */
    int64_t outstanding_replies; /* posted, accepted and not yet released by the UI */
    int64_t refused_replies;     /* posted and refused (port closed) */
} FakeCoreCounters;

/* Queues a reply for the next call of `function` (replies of one function are used in order). With
 * a negative delay the call gets no reply of the fake's own: the test posts one with fake_core_post. */
void fake_core_script(int32_t function, int32_t delay_ms, const uint8_t* reply, int32_t length);
/* The reply of every call of `function` for which no reply is queued (instead of the error text);
 * a negative delay holds such calls back like a scripted one. Reset forgets it. */
void fake_core_default(int32_t function, int32_t delay_ms, const uint8_t* reply, int32_t length);
int32_t fake_core_call_count(void);
int32_t fake_core_call(int32_t index, FakeCoreCall* out);
FakeCoreCounters fake_core_counters(void);
/* Forgets the recorded calls, the scripts and the default replies; counters stay. */
void fake_core_reset(void);
/* Posts `reply` to `port` as the core would (for replies to ports that no call opened). */
int32_t fake_core_post(int64_t port, const uint8_t* reply, int32_t length);

#ifdef __cplusplus
}
#endif

#endif
