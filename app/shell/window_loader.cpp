/*
 * Translates the program's C++ window options into the module's C struct, and the module's C
 * callbacks back into C++ calls. open_window loads the entry point and blocks in it while a Bridge
 * on its stack serves as the context pointer. The callbacks cast that pointer back to reach the
 * options, the attach function and the slot for a failure text. Dialogs travel the other way:
 * dialogs_of sends a request with a heap-held answer function, and answer_dialog calls and frees
 * it.
 */
#include "app/shell/window_loader.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/shell/window_module.h"
#include "platform/env.h"
#include "platform/loader.h"
#include "platform/program.h"

namespace zuvod::shell {

namespace fs = std::filesystem;

namespace {

// GTK opens an X11 or Wayland display only; checked first so that a run
// without one does not load the window's libraries just to learn that.
bool display_present() {
  // One non-empty variable is enough: an empty WAYLAND_DISPLAY with DISPLAY set to ":0" passes on
  // the second round.
  for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    if (!env::get_or_empty(name).empty()) return true;
  }
  return false;
}

// The module stays loaded for the rest of the process: GTK and WebKit leave
// threads and handlers behind that would outlive an unloaded module.
Result<ZuvodWindowRun> load_entry() {
  const auto program = program::running();
  if (!program) return err(fmt::format("cannot locate the program: {}", program.error()));
  auto entry = loader::load_entry(window_module_candidates(*program), ZUVOD_WINDOW_ENTRY);
  // The cast checks nothing at run time; only the version in the entry's name ties the symbol to
  // this signature.
  if (entry) return reinterpret_cast<ZuvodWindowRun>(*entry);
  const auto& failure = entry.error();
  switch (failure.kind) {
    case loader::LoadFailure::Kind::unloadable:
      return err(fmt::format("cannot load the window module: {}", failure.detail));
    case loader::LoadFailure::Kind::no_entry:
      return err(fmt::format("the window module {} has no entry {}", failure.file.string(), ZUVOD_WINDOW_ENTRY));
    case loader::LoadFailure::Kind::missing:
      break;
  }
  return err(fmt::format("no window module (looked for {})", failure.tried_text(", ")));
}

// What the module's callbacks reach, for the length of one window.
struct Bridge {
  const WindowOptions& options;
  const std::function<void(AttachedWindow)>& on_attach;
  std::optional<std::string> failure;
};

int may_close(void* context) {
  const auto& options = static_cast<Bridge*>(context)->options;
  // With no callback set the answer is 1, so the window closes freely.
  return !options.on_close_requested || options.on_close_requested() ? 1 : 0;
}

void close_confirmed(void* context) {
  const auto& options = static_cast<Bridge*>(context)->options;
  if (options.on_close_confirmed) options.on_close_confirmed();
}

void focused(void* context) {
  const auto& options = static_cast<Bridge*>(context)->options;
  if (options.on_focus) options.on_focus();
}

// The waiter of one dialog: the program's answer function, freed once used.
using DialogWaiter = std::function<void(FileDialogAnswer)>;

void answer_dialog(void* waiter, const char* const* paths, size_t count) {
  // Takes ownership back from dialogs_of, so the waiter is freed even if the answer throws. A
  // second call with the same waiter would use freed memory.
  std::unique_ptr<DialogWaiter> answer(static_cast<DialogWaiter*>(waiter));
  // A null array means cancelled, whatever the count says.
  if (paths == nullptr) return (*answer)(std::nullopt);
  std::vector<std::string> chosen(paths, paths + count);
  (*answer)(std::move(chosen));
}

// Mapped case by case rather than cast, so reordering the C++ enum cannot change the numbers that
// cross the seam.
int c_kind(FileDialogKind kind) {
  switch (kind) {
    case FileDialogKind::open_files: return ZUVOD_DIALOG_OPEN_FILES;
    case FileDialogKind::open_folder: return ZUVOD_DIALOG_OPEN_FOLDER;
    case FileDialogKind::save: return ZUVOD_DIALOG_SAVE;
    case FileDialogKind::open_file: break;
  }
  return ZUVOD_DIALOG_OPEN_FILE;
}

ShowFileDialog dialogs_of(ZuvodWindowDialog dialog, void* window) {
  return [dialog, window](const FileDialogRequest& request, DialogWaiter answer) {
    std::vector<const char*> extensions;
    for (const auto& e : request.extensions) extensions.push_back(e.c_str());
    // Every pointer here borrows from `request` or the local vector, which is enough only because
    // the module copies the request before it returns.
    ZuvodDialogRequest c_request{c_kind(request.kind), request.title.c_str(), request.filter_label.c_str(),
                                 extensions.data(), extensions.size(), request.file_name.c_str()};
    // Ownership passes to answer_dialog through the module, so a cancelled dialog must be answered
    // too or its waiter is never freed.
    dialog(window, &c_request, answer_dialog, new DialogWaiter(std::move(answer)));
  };
}

void attach(void* context, ZuvodWindowQuit quit, ZuvodWindowDialog dialog, void* window) {
  const auto& on_attach = static_cast<Bridge*>(context)->on_attach;
  if (!on_attach) return;
  // A null quit marks the call made after the window is gone; the empty AttachedWindow replaces
  // functions that still hold the old window pointer.
  if (quit == nullptr) {
    on_attach(AttachedWindow{});
    return;
  }
  AttachedWindow attached;
  attached.quit = [quit, window](int code) { quit(window, code); };
  if (dialog != nullptr) attached.show_dialog = dialogs_of(dialog, window);
  on_attach(std::move(attached));
}

// Copies the text, since the module's string need not outlive this call.
void failed(void* context, const char* reason) { static_cast<Bridge*>(context)->failure = reason; }

}  // namespace

std::vector<fs::path> window_module_candidates(const fs::path& program) {
  return loader::candidates(program, ZUVOD_WINDOW_MODULE_FILE, ZUVOD_WINDOW_MODULE_DIR);
}

Result<int> open_window(const WindowOptions& options, const std::function<void(AttachedWindow)>& on_attach) {
  if (!display_present()) return err("no display");
  const auto entry = TRY(load_entry());

  Bridge bridge{options, on_attach, std::nullopt};
  // Zeroed first, so a cookie or icon left out below reads as null, which the module takes as
  // none.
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
  // Set only when the program has a callback, because null itself tells the window to close.
  // may_close and focused are always set, as their adapters handle an empty function.
  if (options.on_close_confirmed) host.close_confirmed = close_confirmed;
  host.focused = focused;
  host.attach = attach;
  host.failed = failed;
  const int code = entry(&host);
  // Any negative code counts as a failure, so codes given to quit must be zero or more. The
  // fallback text serves when no reason was reported.
  if (code < 0) return err(bridge.failure.value_or("the window could not open"));
  return code;
}

}  // namespace zuvod::shell
