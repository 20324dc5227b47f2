// The window module's entry point: the C seam of window_module.h over
// run_window.
#include <string>
#include <string_view>

#include "app/shell/window.h"
#include "app/shell/window_module.h"

namespace {

using zuvod::shell::WindowControl;

void quit_window(void* window, int code) { static_cast<WindowControl*>(window)->quit(code); }

zuvod::shell::WindowOptions options_of(const ZuvodWindowHost& host) {
  zuvod::shell::WindowOptions options;
  options.url = host.url != nullptr ? host.url : "";
  if (host.cookie_name != nullptr) {
    options.cookie = zuvod::shell::WindowCookie{host.cookie_name, host.cookie_value ? host.cookie_value : "",
                                                host.cookie_host ? host.cookie_host : ""};
  }
  if (host.icon != nullptr) options.icon.assign(host.icon, host.icon_size);
  if (host.may_close != nullptr) {
    options.on_close_requested = [&host] { return host.may_close(host.context) != 0; };
  }
  if (host.focused != nullptr) options.on_focus = [&host] { host.focused(host.context); };
  return options;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int zuvod_window_run_v1(const ZuvodWindowHost* host) {
  const auto options = options_of(*host);
  WindowControl control;
  if (host->attach != nullptr) host->attach(host->context, quit_window, &control);
  const auto code = zuvod::shell::run_window(options, control);
  // Detached before the control goes, so no late quit reaches freed memory.
  if (host->attach != nullptr) host->attach(host->context, nullptr, nullptr);
  if (!code) {
    if (host->failed != nullptr) host->failed(host->context, code.error().c_str());
    return -1;
  }
  return *code;
}

// Checked at build time against the name and type the program looks up.
static_assert(std::string_view(ZUVOD_WINDOW_ENTRY) == "zuvod_window_run_v1");
[[maybe_unused]] static constexpr ZuvodWindowRun kEntryType = zuvod_window_run_v1;
