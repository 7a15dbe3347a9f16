/* The UI module's entry point: what the host program looks up in data/libapp.so and calls once,
 * on its main thread, after it has made the Qt application and the (still hidden) main window. */
#ifndef CORLITH_APP_ENTRY_H
#define CORLITH_APP_ENTRY_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CorlithAppLaunch {
    /* The command-line arguments after the program name, as UTF-8 texts, in order. */
    int argument_count;
    const char* const* arguments;
    /* The folder that holds libapp.so and the UI's assets. */
    const char* data_dir;
    /* The QWidget that fills the main window's client area; the UI puts its screens into it. */
    void* view;
    /* Called once, on the main thread, when the UI has built its screen tree: the host then shows
     * the window, and its first frame is painted. */
    void (*screen_ready)(void* context);
    void* context;
} CorlithAppLaunch;

/* Returns 0 when the UI has started (its start-up goes on in the event loop), and 1 when it stopped
 * before showing anything (the core library could not be loaded or does not match): the host then
 * ends with exit code 1. */
typedef int (*CorlithAppMain)(const CorlithAppLaunch* launch);

#define CORLITH_APP_MAIN_SYMBOL "corlith_app_main"

#ifdef __cplusplus
}
#endif

#endif /* CORLITH_APP_ENTRY_H */
