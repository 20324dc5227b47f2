// The two-way exchange of the green and roasted stock rows with the account
// service: pull the changes other devices made since a stored cursor and
// take them in (a row changed here wins and is pushed), then push what
// changed here. Rows travel whole (app/store/stock_sync.h); what was last
// agreed with the service is kept per account under "stock_sync:{account}".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "account/client.h"
#include "account/error.h"
#include "app/app.h"
#include "app/store/db.h"
#include "app/store/stock_sync.h"
#include "core/json.h"

namespace zuvod::sync {

struct SyncState {
  std::int64_t cursor = 0;                      // feed position taken in so far
  std::map<std::string, std::uint64_t> rows;   // change key → hash last sent or taken
};

std::string stock_key(std::string_view account_id);
// The stored state, or the empty one when it is missing or unreadable.
SyncState stored_stock_state(const Db& db, std::string_view account_id);

// One pass for the signed-in account, right after the bean and roast pass.
void stock_pass(App& app, commands::AppState& state);

}  // namespace zuvod::sync

namespace zuvod::stock_sync {

inline constexpr int kMaxPages = 40;
inline constexpr std::size_t kPushBatch = 200;
inline constexpr std::string_view kChangesPath = "/v1/stock/changes";
inline constexpr std::string_view kPushPath = "/v1/stock/push";

struct Incoming {
  std::string kind;
  std::string id;
  std::optional<json::Value> data;  // none: deleted there
};

using Send = std::function<account::AccountResult<json::Value>(account::Method, std::string_view path,
                                                                const json::Ordered* body)>;

struct Outcome {
  std::uint64_t taken = 0;   // rows taken in
  std::uint64_t unsent = 0;  // changed rows left for the next pass (a roast started)
};

// What one pass needs besides the network.
struct Run {
  Locked<Db>& db;
  std::string key;  // the state's settings key
  sync::SyncState state;
  std::string device_id;
  Send send;
  const std::atomic<bool>& busy;
  // False once the state must no longer be written (the cloud copy was deleted).
  std::function<bool()> still_current = [] { return true; };
};
account::AccountResult<Outcome> run(Run& run);

std::set<std::string> changed_here(const sync::SyncState& state, const std::map<std::string, LocalRow>& local);
AppResult<std::uint64_t> take_in(Db& db, sync::SyncState& state, const std::vector<Incoming>& records,
                                 const std::set<std::string>& changed);
std::pair<int, std::string> kind_rank(const std::string& key);
json::Ordered push_records(const std::vector<std::string>& keys, const std::map<std::string, LocalRow>& local);
void mark_sent(sync::SyncState& state, const std::vector<std::string>& keys,
               const std::map<std::string, LocalRow>& local);

}  // namespace zuvod::stock_sync

ZUVOD_JSON_CODEC(zuvod::sync::SyncState);
