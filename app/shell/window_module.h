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
#define ZUVOD_WINDOW_ENTRY "zuvod_window_run_v3"

// Quits the running window from any thread, with the code run returns; the
// first code wins.
typedef void (*ZuvodWindowQuit)(void* window, int code);

// A native file dialog: open one file, several files, one folder, or save.
enum { ZUVOD_DIALOG_OPEN_FILE = 0, ZUVOD_DIALOG_OPEN_FILES = 1, ZUVOD_DIALOG_OPEN_FOLDER = 2, ZUVOD_DIALOG_SAVE = 3 };

struct ZuvodDialogRequest {
  int kind;                       // one of ZUVOD_DIALOG_*
  const char* title;              // "" for none
  const char* filter_label;
  const char* const* extensions;  // without the dot; extension_count of them
  size_t extension_count;
  const char* file_name;          // the name a save dialog proposes
};

// The answer to one dialog, given exactly once: the chosen local paths, or
// paths NULL when the user cancelled (or the window closed first).
typedef void (*ZuvodDialogAnswer)(void* waiter, const char* const* paths, size_t count);

// Shows a file dialog from any thread and returns at once; the request is
// copied before it returns.
typedef void (*ZuvodWindowDialog)(void* window, const struct ZuvodDialogRequest* request, ZuvodDialogAnswer answer,
                                  void* waiter);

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
  // On the main thread when the user confirmed in the window a close that
  // may_close refused (the page could not ask); NULL: the window closes.
  void (*close_confirmed)(void* context);
  // On the main thread each time the window gains focus; may be NULL.
  void (*focused)(void* context);
  // Before the window opens with its quit and dialog functions, and once it
  // is gone with NULL for all three: from then on neither may reach it.
  void (*attach)(void* context, ZuvodWindowQuit quit, ZuvodWindowDialog dialog, void* window);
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
