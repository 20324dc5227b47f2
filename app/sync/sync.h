// The background sync of beans and roasts: a one-way push of what changed
// since the service last accepted it, found by comparing content hashes
// with the per-account record of what was accepted. One task runs it for
// the life of the process, followed in each cycle by the stock exchange
// (app/sync/stock.h). Also the sync status, the switch and the deletion of
// the account's cloud copy.
//
// The store lock is taken per local step and never held across a request,
// a wait or together with the pass-state lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "account/error.h"
#include "app/app.h"
#include "platform/error.h"
#include "app/store/db.h"
#include "core/json.h"

namespace zuvod::sync {

// What the service last accepted for one account, kept under "cloud_sync:{account}".
struct Pushed {
  std::map<std::string, std::uint64_t> beans;   // bean id → content hash
  std::map<std::string, std::uint64_t> roasts;  // roast id → fingerprint
};

// The reply of sync_status, sync_set_enabled and sync_delete_cloud.
struct Status {
  bool signed_in = false;
  bool enabled = true;
  bool running = false;
  std::optional<std::string> last_at;
  std::uint64_t beans = 0;
  std::uint64_t roasts = 0;
  std::uint64_t stock = 0;
  std::uint64_t waiting = 0;
  std::optional<std::string> error;
};

inline constexpr std::string_view kSwitchKey = "cloud_sync_off";
inline constexpr std::string_view kPushPath = "/v1/sync/push";
inline constexpr std::chrono::seconds kPushTimeout{180};
inline constexpr std::size_t kBeanBatch = 100;
inline constexpr std::size_t kDeleteBatch = 150;
inline constexpr std::size_t kRoastBatch = 10;

std::string pushed_key(std::string_view account_id);
// Whether the stored switch says off: exactly the text "1". A failed read counts as on.
bool switched_off(const Db& db);

struct BeanHash {
  std::string id;
  std::uint64_t hash = 0;
  json::Value object;  // the bean as it is sent
};
// Every listed bean with the hash of its compact, key-sorted JSON text.
AppResult<std::vector<BeanHash>> bean_hashes(const Db& db);

using IdHash = std::pair<std::string, std::uint64_t>;
struct Todo {
  std::vector<IdHash> beans;          // in listing order
  std::vector<IdHash> roasts;         // ascending (id, fingerprint)
  std::vector<std::string> deleted_beans;   // ascending
  std::vector<std::string> deleted_roasts;  // ascending
  std::size_t size() const { return beans.size() + roasts.size() + deleted_beans.size() + deleted_roasts.size(); }
};
Todo todo(const Pushed& pushed, const std::vector<IdHash>& beans, const std::vector<IdHash>& roasts);

// The sync's own text for a failed request.
std::string reason(const account::AccountError& error);

// One bean and roast pass; its outcome is left in the pass state and the stored record.
void pass(App& app, commands::AppState& state);

// Timing of the task loop; tests shorten it.
struct Timing {
  std::chrono::nanoseconds first_sleep = std::chrono::seconds(15);
  std::chrono::nanoseconds period = std::chrono::seconds(60);
};
// Starts the task on the app's pool: after the first sleep, one cycle
// (the bean and roast pass, then the stock pass) per wake-up or period,
// none while a roast is active. Runs until the pool stops.
void run_sync(App& app, Timing timing = {});
// Wakes the task: the next wait (or the current one) ends at once.
void wake(App& app);

Status sync_status(App& app, commands::AppState& state);
AppResult<Status> sync_set_enabled(App& app, commands::AppState& state, bool on);
AppResult<Status> sync_delete_cloud(App& app, commands::AppState& state);

}  // namespace zuvod::sync

ZUVOD_JSON_CODEC(zuvod::sync::Pushed);
ZUVOD_JSON_CODEC(zuvod::sync::Status);
