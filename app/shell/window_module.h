// The seam between the program and its window module. The window's code and
// the libraries it needs (GTK, WebKitGTK and what they pull in: tens of
// megabytes and a long relocation at start-up) live in a shared module that
// the program loads only when it opens a window, so a headless run never
// pays for them. The seam is plain C: the module's one entry point receives
// the host below and runs the window until it closes.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// The module's file name, looked for beside the program and then in
// ZUVOD_WINDOW_MODULE_DIR relative to it (the install layout).
#define ZUVOD_WINDOW_MODULE_FILE "zadid-ize-window.so"
// The entry point's name carries the version of this struct, so a module
// from another build of the seam is refused rather than misread.
#define ZUVOD_WINDOW_ENTRY "zuvod_window_run_v1"

// Quits the running window from any thread, with the code run returns; the
// first code wins.
typedef void (*ZuvodWindowQuit)(void* window, int code);

struct ZuvodWindowHost {
  const char* url;           // the page to load
  const char* cookie_name;   // the key cookie, or NULL for none
  const char* cookie_value;
  const char* cookie_host;
  const char* icon;          // image file bytes (icon_size of them), or NULL
  size_t icon_size;
  void* context;             // handed back to every call below
  // On the main thread when the window would close: nonzero lets it close.
  int (*may_close)(void* context);
  // On the main thread each time the window gains focus; may be NULL.
  void (*focused)(void* context);
  // Before the window opens with its quit function, and once it is gone with
  // NULL for both: from then on a quit must not reach it.
  void (*attach)(void* context, ZuvodWindowQuit quit, void* window);
  // Why the window could not open (no display, GTK failed), before run
  // returns -1.
  void (*failed)(void* context, const char* reason);
};

// The entry point: runs the window until it closes; the exit code, or -1
// when it could not open.
typedef int (*ZuvodWindowRun)(const struct ZuvodWindowHost* host);

#ifdef __cplusplus
}
#endif
