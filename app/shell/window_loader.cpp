#include "app/shell/window_loader.h"

#include <dlfcn.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "app/shell/window_module.h"

namespace zuvod::shell {

namespace fs = std::filesystem;

namespace {

// GTK opens an X11 or Wayland display only; checked first so that a run
// without one does not load the window's libraries just to learn that.
bool display_present() {
  for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// The module stays loaded for the rest of the process: GTK and WebKit leave
// threads and handlers behind that would outlive an unloaded module.
Result<ZuvodWindowRun> load_entry() {
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return err(fmt::format("cannot locate the program: {}", ec.message()));
  std::string tried;
  for (const auto& candidate : window_module_candidates(program)) {
    if (!fs::exists(candidate, ec)) {
      tried += (tried.empty() ? "" : ", ") + candidate.string();
      continue;
    }
    void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return err(fmt::format("cannot load the window module: {}", ::dlerror()));
    auto* entry = reinterpret_cast<ZuvodWindowRun>(::dlsym(module, ZUVOD_WINDOW_ENTRY));
    if (entry == nullptr) {
      return err(fmt::format("the window module {} has no entry {}", candidate.string(), ZUVOD_WINDOW_ENTRY));
    }
    return entry;
  }
  return err(fmt::format("no window module (looked for {})", tried));
}

// What the module's callbacks reach, for the length of one window.
struct Bridge {
  const WindowOptions& options;
  const std::function<void(QuitWindow)>& on_attach;
  std::optional<std::string> failure;
};

int may_close(void* context) {
  const auto& options = static_cast<Bridge*>(context)->options;
  return !options.on_close_requested || options.on_close_requested() ? 1 : 0;
}

void focused(void* context) {
  const auto& options = static_cast<Bridge*>(context)->options;
  if (options.on_focus) options.on_focus();
}

void attach(void* context, ZuvodWindowQuit quit, void* window) {
  const auto& on_attach = static_cast<Bridge*>(context)->on_attach;
  if (!on_attach) return;
  if (quit == nullptr) {
    on_attach(nullptr);
  } else {
    on_attach([quit, window](int code) { quit(window, code); });
  }
}

void failed(void* context, const char* reason) { static_cast<Bridge*>(context)->failure = reason; }

}  // namespace

std::vector<fs::path> window_module_candidates(const fs::path& program) {
  const fs::path folder = program.parent_path();
  return {folder / ZUVOD_WINDOW_MODULE_FILE, (folder / ZUVOD_WINDOW_MODULE_DIR / ZUVOD_WINDOW_MODULE_FILE).lexically_normal()};
}

Result<int> open_window(const WindowOptions& options, const std::function<void(QuitWindow)>& on_attach) {
  if (!display_present()) return err("no display");
  const auto entry = load_entry();
  if (!entry) return err(entry.error());

  Bridge bridge{options, on_attach, std::nullopt};
  ZuvodWindowHost host{};
  host.url = options.url.c_str();
  if (options.cookie) {
    host.cookie_name = options.cookie->name.c_str();
    host.cookie_value = options.cookie->value.c_str();
    host.cookie_host = options.cookie->host.c_str();
  }
  if (!options.icon.empty()) {
    host.icon = options.icon.data();
    host.icon_size = options.icon.size();
  }
  host.context = &bridge;
  host.may_close = may_close;
  host.focused = focused;
  host.attach = attach;
  host.failed = failed;
  const int code = (*entry)(&host);
  if (code < 0) return err(bridge.failure.value_or("the window could not open"));
  return code;
}

}  // namespace zuvod::shell
