// The window module's entry point: the C seam of window_module.h over
// run_window.
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/window.h"
#include "app/shell/window_module.h"

namespace {

using zuvod::shell::WindowControl;

void quit_window(void* window, int code) { static_cast<WindowControl*>(window)->quit(code); }

// Text is copied into owned strings, with null read as empty and an unknown kind read as
// open_file, so a bad number still shows a dialog.
void show_dialog(void* window, const ZuvodDialogRequest* request, ZuvodDialogAnswer answer, void* waiter) {
  using zuvod::shell::FileDialogKind;
  zuvod::shell::FileDialogRequest copy;
  switch (request->kind) {
    case ZUVOD_DIALOG_OPEN_FILES: copy.kind = FileDialogKind::open_files; break;
    case ZUVOD_DIALOG_OPEN_FOLDER: copy.kind = FileDialogKind::open_folder; break;
    case ZUVOD_DIALOG_SAVE: copy.kind = FileDialogKind::save; break;
    default: copy.kind = FileDialogKind::open_file; break;
  }
  copy.title = request->title != nullptr ? request->title : "";
  copy.filter_label = request->filter_label != nullptr ? request->filter_label : "";
  // Entries get no null fallback, unlike the text fields: each must be a real string. With a count
  // of 0 the array pointer is not read, so it may be null.
  for (size_t i = 0; i < request->extension_count; ++i) copy.extensions.emplace_back(request->extensions[i]);
  copy.file_name = request->file_name != nullptr ? request->file_name : "";
  static_cast<WindowControl*>(window)->show_dialog(copy, [answer, waiter](zuvod::shell::FileDialogAnswer chosen) {
    if (!chosen) return answer(waiter, nullptr, 0);
    // These pointers borrow from `chosen` and die when this lambda returns, so `answer` has to
    // copy the paths before it returns.
    std::vector<const char*> paths;
    for (const auto& p : *chosen) paths.push_back(p.c_str());
    answer(waiter, paths.data(), paths.size());
  });
}

// The lambdas capture `host` by reference, so it must outlive the returned options. A callback
// that is null leaves its std::function empty.
zuvod::shell::WindowOptions options_of(const ZuvodWindowHost& host) {
  zuvod::shell::WindowOptions options;
  options.url = host.url != nullptr ? host.url : "";
  // The name alone decides whether there is a cookie; a missing value or host becomes an empty
  // string.
  if (host.cookie_name != nullptr) {
    options.cookie = zuvod::shell::WindowCookie{host.cookie_name, host.cookie_value ? host.cookie_value : "",
                                                host.cookie_host ? host.cookie_host : ""};
  }
  // Assigned with its size because image bytes may contain a NUL, where a plain C string would
  // end.
  if (host.icon != nullptr) options.icon.assign(host.icon, host.icon_size);
  if (host.may_close != nullptr) {
    options.on_close_requested = [&host] { return host.may_close(host.context) != 0; };
  }
  if (host.close_confirmed != nullptr) options.on_close_confirmed = [&host] { host.close_confirmed(host.context); };
  if (host.focused != nullptr) options.on_focus = [&host] { host.focused(host.context); };
  return options;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int zuvod_window_run_v3(const ZuvodWindowHost* host) {
  const auto options = options_of(*host);
  WindowControl control;
  // Attached before run_window blocks, so the host holds the quit and dialog functions from the
  // start. The pointer is to this stack frame's `control`.
  if (host->attach != nullptr) host->attach(host->context, quit_window, show_dialog, &control);
  const auto code = zuvod::shell::run_window(options, control);
  // Detached before the control goes, so no late quit reaches freed memory.
  if (host->attach != nullptr) host->attach(host->context, nullptr, nullptr, nullptr);
  if (!code) {
    // The reason's text lives in `code`, so the host must copy it during this call if it wants to
    // keep it.
    if (host->failed != nullptr) host->failed(host->context, code.error().c_str());
    return -1;
  }
  return *code;
}

// Checked at build time against the name and type the program looks up.
static_assert(std::string_view(ZUVOD_WINDOW_ENTRY) == "zuvod_window_run_v3");
[[maybe_unused]] static constexpr ZuvodWindowRun kEntryType = zuvod_window_run_v3;
