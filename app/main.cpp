// zadid-ize: the roasting workbench in one process. With a window build it
// opens the window; with --serve (or without a window build, or without a
// display) it runs headless, printing the URL to open as its first line of
// standard output, until SIGINT or SIGTERM.
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/commands/bindings.h"
#include "app/data/dialogs.h"
#include "app/dispatch.h"
#include "app/idle_release.h"
#include "app/life.h"
#include "platform/data_dir.h"
#include "platform/memory.h"
#include "platform/env.h"
#include "platform/leak_check.h"
#include "platform/program.h"
#include "platform/signals.h"
#include "app/shell/assets.h"
#include "app/shell/origin.h"
#include "app/startup.h"
#include "app/sync/sync.h"
#include "app/tasks.h"
#include "app/updates/state.h"
#if ZUVOD_HAS_WINDOW
#include "app/shell/window_loader.h"
#include "app/shell/window_module.h"
#endif

namespace {

using namespace zuvod;

constexpr int kSetupFailed = 1;
constexpr int kBadUsage = 2;
constexpr int kStartupFailed = 101;

struct Options {
  bool serve = false;
  int port = 0;  // 0: the remembered one
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view port_text;
    if (arg == "--serve") {
      options.serve = true;
      continue;
    }
    if (arg == "--port" && i + 1 < argc) {
      port_text = argv[++i];
    } else if (arg.starts_with("--port=")) {
      port_text = arg.substr(7);
    } else {
      std::cerr << fmt::format("unknown argument: {}\n", arg);
      return std::nullopt;
    }
    int port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || port < 1 || port > 65535) {
      std::cerr << fmt::format("not a port number: {}\n", port_text);
      return std::nullopt;
    }
    options.port = port;
  }
  return options;
}

// Where a request to exit lands: the first code wins, the main thread waits
// for it, and a running window is told to close.
class ExitLatch final : public shell::ExitRequester {
 public:
  void request_exit(int code) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (code_) return;
      code_ = code;
      // Under the lock, so that the window cannot go away in between.
      if (forward_) forward_(code);
    }
    changed_.notify_all();
  }

  int wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return code_.has_value(); });
    return *code_;
  }

  // Also hands every later request to `forward` (a window's quit).
  void forward_to(std::function<void(int)> forward) {
    std::lock_guard<std::mutex> lock(mutex_);
    forward_ = std::move(forward);
    if (code_ && forward_) forward_(*code_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<int> code_;
  std::function<void(int)> forward_;
};

// SIGINT and SIGTERM are a confirmed quit: the running roast is checkpointed
// and the process leaves in order.
Status watch_exit_signals(App& app) {
  return signals::watch_quit([&app] {
    if (auto* state = app.state())
      life::quit(app, *state);
    else
      app.request_exit(0);
  });
}

// The environment variable naming the descriptor through which a restart
// hands the page's key to the new process, so a page that was open (also a
// browser's, with --serve) keeps its calls going at the same address.
constexpr const char* kHandedKey = "ZUVOD_HANDED_KEY_FD";
constexpr std::size_t kLongestKey = 256;

// An installed update runs the new program in this process's place: same
// process, same arguments, the same port (remembered in the port file, free
// again since the origin stopped) and the same key.
void restart_if_asked(App& app, shell::Origin& origin, const std::vector<std::string>& args) {
  const auto next = app.updates->restart_into();
  if (!next) return;
  const auto failed = program::exec(*next, args, origin.key(), kHandedKey);
  std::cerr << fmt::format("restart into {} failed: {}\n", next->string(), failed);
}

// The process ends here: the device is shut down and nothing else is torn
// down, so no thread can still be using what a destructor frees. (What is
// still in use is reachable, so the sanitized build's leak check, which
// this end would skip, is run here and counts only what nothing holds.)
[[noreturn]] void leave(App& app, shell::Origin& origin, int code, const std::vector<std::string>& args) {
  origin.stop();
  life::on_exit(app);
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  restart_if_asked(app, origin, args);
  std::_Exit(leak_check::checked(code));
}

#if ZUVOD_TEST_UPDATE_FEED
// Only in the programs the update tests build (never in the delivered one):
// the update channel, the authority its feed's certificate comes from and
// the version this build calls itself are the test's.
void use_test_feed(App& app) {
  app.updates->feed.settings = updates::BuildSettings{env::get_or_empty("ZUVOD_TEST_UPDATE_ENDPOINTS"),
                                                     env::get_or_empty("ZUVOD_TEST_UPDATE_PUBKEY")};
  app.updates->feed.http.ca_file = env::get_or_empty("ZUVOD_TEST_UPDATE_CA");
  app.updates->current = ZUVOD_TEST_VERSION;
}
#endif

#if ZUVOD_HAS_WINDOW
// The window until it closes; nothing when it cannot open (no display, no
// window module).
std::optional<int> run_in_window(App& app, shell::Origin& origin, ExitLatch& latch) {
  shell::WindowOptions options;
  options.url = origin.url();
  options.cookie = shell::WindowCookie{std::string(shell::kKeyCookie), origin.key(), "127.0.0.1"};
  options.on_close_requested = [&app] { return life::may_close(app); };
  // The window asked in the page's stead: the same quit as the page's.
  options.on_close_confirmed = [&app] {
    if (auto* state = app.state()) life::quit(app, *state);
  };
  options.on_focus = [&app] { sync::wake(app); };
  // The page's own icon, so the window and the page show the same one.
  options.icon = origin.file("/favicon.svg").value_or(std::string());
  auto code = shell::open_window(options, [&app, &latch](shell::AttachedWindow window) {
    latch.forward_to(std::move(window.quit));
    app.dialogs->attach_window(std::move(window.show_dialog));
  });
  if (!code) {
    std::cerr << fmt::format("window not available, serving headless: {}\n", code.error());
    return std::nullopt;
  }
  return *code;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  memory::keep_large_buffers();
  // First, so the descriptor is closed before anything could start a child.
  std::string handed_key = program::take_handed(kHandedKey, kLongestKey).value_or(std::string());
  auto options = parse_options(argc, argv);
  if (!options) {
    std::cerr << "usage: zadid-ize [--serve] [--port N]\n";
    return kBadUsage;
  }

  std::optional<Result<AppContext>> context;
  if (auto started = run_on_startup_thread([&] { context = build_app_context(shell::embedded_assets()); });
      !started) {
    std::cerr << started.error() << '\n';
    return kStartupFailed;
  }
  if (!context || !*context) {
    std::cerr << fmt::format("the generated application context failed during creation: {}\n",
                             context ? context->error() : "no context");
    return kStartupFailed;
  }

  auto folder = data_dir::locate();
  if (!folder) {
    std::cerr << fmt::format("setup failed: {}\n", folder.error());
    return kSetupFailed;
  }
  if (auto made = data_dir::create(*folder); !made) {
    std::cerr << fmt::format("setup failed: {}\n", made.error());
    return kSetupFailed;
  }

  const std::vector<std::string> args(argv, argv + argc);
  shell::Origin::Options origin_options;
  origin_options.key = std::move(handed_key);
  origin_options.port = options->port;
  origin_options.data_dir = *folder;
  origin_options.assets = (*context)->assets;
  auto origin = shell::Origin::start(std::move(origin_options));
  if (!origin) {
    std::cerr << fmt::format("error while building the app: {}\n", origin.error());
    return kStartupFailed;
  }

  // Lives until the process ends: leave() never returns, so none of these is
  // destroyed while a task may still use it.
  auto* pool = new tasks::TaskPool();
  auto* latch = new ExitLatch();
  auto* app = new App(**origin, *latch, *pool);
  auto* dispatcher = new dispatch::Dispatcher(*app);
  if (auto bound = commands::bind_commands(*dispatcher); !bound) {
    std::cerr << fmt::format("error while building the app: {}\n", bound.error());
    (*origin)->stop();
    return kSetupFailed;
  }
  if (auto watching = watch_exit_signals(*app); !watching) {
    std::cerr << fmt::format("error while building the app: {}\n", watching.error());
    return kStartupFailed;
  }

#if ZUVOD_TEST_UPDATE_FEED
  use_test_feed(*app);
#endif
#if ZUVOD_HAS_WINDOW
  // An update must bring the window along, or it would come back headless.
  app->updates->feed.companions.push_back({ZUVOD_WINDOW_MODULE_FILE, false});
#endif
  if (auto ready = startup::setup(*app, startup::Options{*folder}); !ready) {
    std::cerr << fmt::format("setup failed: {}\n", ready.error());
    (*origin)->stop();
    std::fflush(nullptr);
    std::_Exit(leak_check::checked(kSetupFailed));
  }
  // Calls go to the dispatcher; memory comes back once they stop coming.
  (*origin)->set_handler(new IdleRelease(*app, *dispatcher));

#if ZUVOD_HAS_WINDOW
  if (!options->serve) {
    if (auto code = run_in_window(*app, **origin, *latch)) leave(*app, **origin, *code, args);
  }
#endif

  std::cout << (*origin)->url_with_token() << std::endl;
  leave(*app, **origin, latch->wait(), args);
}
