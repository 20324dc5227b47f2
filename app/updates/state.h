// The update state the window follows ("app://update", app_update_status),
// and the managed object that holds it with the update waiting for install.
//
// Its two locks (state, pending) are independent and each is held only to
// copy a value in or out: never together, never across a network call, a
// facility call or an emit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"
#include "platform/http_module.h"
#include "platform/keychain_module.h"
#include "app/updates/channel.h"
#include "core/json.h"

namespace zuvod::updates {

// The version of this build.
extern const std::string_view kRunningVersion;

enum class Phase { off, idle, checking, latest, downloading, ready, reinstall, failed };

std::string_view phase_name(Phase phase);
std::optional<Phase> phase_from_name(std::string_view name);

struct UpdateState {
  Phase phase = Phase::off;
  std::string version;                  // downloading, ready, reinstall
  std::uint64_t done = 0;               // downloading: bytes so far
  std::optional<std::uint64_t> total;   // downloading: bytes expected, when known
  std::string notes;                    // ready
  std::string page;                     // reinstall: the installer page
  std::string error;                    // failed: the whole message

  static UpdateState of(Phase phase) {
    UpdateState s;
    s.phase = phase;
    return s;
  }
  static UpdateState downloading(std::string version, std::uint64_t done, std::optional<std::uint64_t> total);
  static UpdateState ready(std::string version, std::string notes);
  static UpdateState reinstall(std::string version, std::string page);
  static UpdateState failed(std::string error);

  bool operator==(const UpdateState&) const = default;
};

// What the window is told: "state", that state's own members, "current"
// (the running version) and "content" (the pack in use, or null).
struct UpdateStatus {
  UpdateState state;
  std::string current;
  std::optional<std::uint64_t> content;

  bool operator==(const UpdateStatus&) const = default;
};

// An update as the facility's check gives it.
struct Update {
  std::string version;               // offered
  std::optional<std::string> notes;
  std::string current;               // running
  std::string download_url;
  std::string signature;             // base64 of a minisign signature file
  json::Value manifest;              // the whole "latest.json"
};

// A downloaded, verified update and its package, waiting for install.
struct PendingUpdate {
  Update update;
  std::string bytes;
};

// A file the program needs beside it, which a package must carry (the
// install replaces the program's whole folder).
struct Companion {
  std::string name;
  bool executable = false;
};

// How the update work reaches its service. The build settings are the
// compiled-in ones; a test points them, and the trusted authorities, at its
// own feed.
struct Feed {
  BuildSettings settings = build_settings();
  http::Options http{};                    // only its trust and connect time-out are used
  std::string opener = "xdg-open";         // shows a page or a package in the desktop
  std::size_t largest_manifest = 1 << 20;
  std::size_t largest_package = 512u << 20;
  // The running program's file, whose folder an install replaces; empty:
  // the program this process runs.
  std::filesystem::path program;
  // What a package must carry beside the program: the network module and
  // the keychain helper; the program adds the window module where it has
  // a window.
  std::vector<Companion> companions = {{ZUVOD_NET_MODULE_FILE, false}, {ZUVOD_KEYCHAIN_HELPER_FILE, true}};
};

class Updates {
 public:
  Updates() = default;
  Updates(const Updates&) = delete;
  Updates& operator=(const Updates&) = delete;

  // Where the update work reaches its service; set before the first call is
  // served and not changed afterwards.
  Feed feed;
  std::string current{kRunningVersion};

  // Registers this run's channel: with one, the update facility gets its
  // configuration and the state starts idle; without, it stays off for good.
  std::optional<Channel> open();
  // The facility's configuration ("updater"), present only with a channel.
  std::optional<json::Value> facility() const;

  UpdateState state() const;
  void set_state(UpdateState state);
  // Moves idle, latest, reinstall or failed to checking in one step; false
  // (and nothing changes) from off, checking, downloading or ready.
  bool begin_check();

  void put_pending(PendingUpdate pending);
  std::optional<PendingUpdate> take_pending();

  // An installed update asks the process, once it has stopped in order, to
  // run `program` in its place rather than end.
  void ask_restart(std::filesystem::path program);
  std::optional<std::filesystem::path> restart_into() const;

 private:
  mutable std::mutex state_mutex_;
  UpdateState state_{};
  mutable std::mutex pending_mutex_;
  std::optional<PendingUpdate> pending_;
  std::optional<std::filesystem::path> restart_;  // under pending_mutex_
  std::optional<json::Value> facility_;  // written once by open()
};

// The update state App holds.
std::shared_ptr<Updates> make_updates();

}  // namespace zuvod::updates

ZUVOD_JSON_CODEC(zuvod::updates::UpdateStatus);
