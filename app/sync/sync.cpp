#include "app/sync/sync.h"

#include <algorithm>
#include <set>
#include <utility>

#include "app/cloud/cloud.h"
#include "app/store/beans.h"
#include "app/store/roast_records.h"
#include "app/store/roasts.h"
#include "app/store/sources.h"
#include "app/sync/shared.h"
#include "app/sync/stock.h"

namespace zuvod::json {
template <>
struct Record<sync::Pushed> {
  static constexpr std::string_view name = "Pushed";
  static constexpr auto fields = std::make_tuple(field("beans", &sync::Pushed::beans),
                                                 field("roasts", &sync::Pushed::roasts));
};
template <>
struct Record<sync::Status> {
  static constexpr std::string_view name = "Status";
  static constexpr auto fields = std::make_tuple(
      field("signed_in", &sync::Status::signed_in), field("enabled", &sync::Status::enabled),
      field("running", &sync::Status::running), field("last_at", &sync::Status::last_at, Need::Optional),
      field("beans", &sync::Status::beans), field("roasts", &sync::Status::roasts),
      field("stock", &sync::Status::stock), field("waiting", &sync::Status::waiting),
      field("error", &sync::Status::error, Need::Optional));
};
}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::sync::Pushed)
ZUVOD_JSON_RECORD(zuvod::sync::Status)

namespace zuvod::sync {

namespace {

Pushed stored_pushed(const Db& db, std::string_view key) {
  auto read = db.get_json<Pushed>(key);
  // An empty record means nothing was sent, so each local bean and roast counts as changed and
  // goes out again.
  if (!read || !*read) return {};
  return std::move(**read);
}

// Five items with size 2 give groups of 2, 2 and 1; no items give no group and so no request.
// `size` must be above zero, or the loop would not advance.
template <class T>
std::vector<std::vector<T>> batches(const std::vector<T>& items, std::size_t size) {
  std::vector<std::vector<T>> out;
  for (std::size_t i = 0; i < items.size(); i += size)
    out.emplace_back(items.begin() + i, items.begin() + std::min(items.size(), i + size));
  return out;
}

json::Ordered id_array(const std::vector<std::string>& ids) {
  json::Ordered array = json::Ordered::array();
  for (const auto& id : ids) array.push_back(id);
  return array;
}

// One pass after its local phase: the account, its record and what to send.
class Sender {
 public:
  // Members are initialised in the order they are declared, so target_ has to stay declared before
  // key_, which reads the account from it; the parameter has been moved from by then.
  Sender(App& app, commands::AppState& state, cloud::SyncTarget target, Pushed pushed, std::uint64_t generation,
         std::size_t total)
      : app_(app), state_(state), target_(std::move(target)), pushed_(std::move(pushed)),
        key_(pushed_key(target_.session.account_id)), generation_(generation), left_(total) {}

  // Sends one body; false ends the pass (the failure is recorded).
  bool send(const json::Ordered& body) {
    return sent(target_.accounts->post_authed(target_.session, kPushPath, body, kPushTimeout));
  }

  // The same for a body's JSON text.
  bool send_text(std::string body) {
    return sent(target_.accounts->post_authed_text(target_.session, kPushPath, std::move(body), kPushTimeout));
  }

  // Shared end of both send forms. It hands the failure to cloud::sync_failed and puts its text in
  // the status, so callers only have to stop.
  bool sent(const account::AccountResult<void>& sent) {
    if (sent) return true;
    cloud::sync_failed(app_, target_.session, sent.error());
    const std::string why = reason(sent.error());
    app_.sync->update([&](PassState& s) { s.error = why; });
    return false;
  }

  // Stores the record after an accepted batch of `count` records; false when
  // the records were thrown away meanwhile, which ends the pass.
  bool accepted(std::size_t count) {
    {
      auto db = state_.db.lock();
      // Compared under the store lock, together with the write, because sync_delete_cloud bumps
      // the generation under that lock.
      if (app_.sync->generation.load() != generation_) return false;
      (void)db->put_json(key_, pushed_);  // a failed write is caught up by the next one
    }
    // The clamp keeps the unsigned count from wrapping below zero.
    left_ -= std::min(left_, count);
    const auto left = left_;
    app_.sync->update([&](PassState& s) { s.waiting = left; });
    return true;
  }

  void set_waiting(std::size_t n) {
    app_.sync->update([&](PassState& s) { s.waiting = n; });
  }

  Pushed& pushed() { return pushed_; }
  App& app() { return app_; }
  commands::AppState& state() { return state_; }

 private:
  App& app_;
  commands::AppState& state_;
  cloud::SyncTarget target_;
  Pushed pushed_;
  std::string key_;
  std::uint64_t generation_;
  std::size_t left_;
};

bool send_beans(Sender& s, const Todo& todo, const std::vector<BeanHash>& listed) {
  std::map<std::string, const BeanHash*> by_id;
  for (const auto& b : listed) by_id[b.id] = &b;
  for (const auto& batch : batches(todo.beans, kBeanBatch)) {
    json::Ordered array = json::Ordered::array();
    for (const auto& [id, hash] : batch) array.push_back(json::Ordered::parse(by_id.at(id)->object.dump()));
    if (!s.send(json::Ordered{{"beans", std::move(array)}})) return false;
    // Recorded after the post succeeded and before accepted() stores the record. Done earlier, a
    // refused bean would count as sent.
    for (const auto& [id, hash] : batch) s.pushed().beans[id] = hash;
    if (!s.accepted(batch.size())) return false;
  }
  return true;
}

// `recorded` must be one of the maps inside s.pushed(), since that is what accepted() stores.
// Erasing from a copy would have the same ids deleted again in the next pass.
bool send_deletions(Sender& s, const std::vector<std::string>& ids, const char* body_key,
                    std::map<std::string, std::uint64_t>& recorded) {
  for (const auto& batch : batches(ids, kDeleteBatch)) {
    if (!s.send(json::Ordered{{body_key, id_array(batch)}})) return false;
    for (const auto& id : batch) recorded.erase(id);
    if (!s.accepted(batch.size())) return false;
  }
  return true;
}

bool send_roasts(Sender& s, const std::vector<IdHash>& roasts) {
  std::size_t left = roasts.size();
  for (const auto& batch : batches(roasts, kRoastBatch)) {
    // A starting roast ends the pass between batches. The roasts left over are not recorded, so
    // the next pass finds them again.
    if (s.app().roast_active.load()) {
      s.set_waiting(left);
      return false;
    }
    // Each roast as get_roast answers it, its long lists written as they
    // are stored: decoding a long imported roast would cost gigabytes.
    std::string body = R"({"roasts":[)";
    std::vector<const IdHash*> read;
    {
      // The lock covers reading the batch's texts and ends before the request, so other users of
      // the store do not wait for the network.
      auto db = s.state().db.lock();
      for (const auto& item : batch) {
        auto record = roasts::get_roast_text(*db, item.first);
        // Left out and not recorded: the next pass tries it again.
        if (!record) continue;
        // The comma depends on what was written, not on the position in the batch, so a skipped
        // first roast leaves no leading comma.
        if (!read.empty()) body += ',';
        body += record->text;
        read.push_back(&item);
      }
    }
    body += "]}";
    if (!s.send_text(std::move(body))) return false;
    // Only what went out counts as sent; a roast that could not be read is
    // tried again next pass, or deleted remotely once it is gone here.
    for (const auto* item : read) s.pushed().roasts[item->first] = item->second;
    // The whole batch is counted off, unread roasts included, because this pass is done with them.
    left -= batch.size();
    if (!s.accepted(batch.size())) return false;
  }
  return true;
}

}  // namespace

std::string pushed_key(std::string_view account_id) { return "cloud_sync:" + std::string(account_id); }

// The setting marks sync as off. An absent or unreadable value, or one other than "1", means it is
// on.
bool switched_off(const Db& db) {
  auto value = db.get_setting(kSwitchKey);
  return value && *value && **value == "1";
}

AppResult<std::vector<BeanHash>> bean_hashes(const Db& db) {
  auto beans = TRY(beans::list_beans(db));
  std::vector<BeanHash> out;
  out.reserve(beans.size());
  for (const auto& bean : beans) {
    // Writing JSON can throw, for instance on text that is not valid UTF-8. Such a failure becomes
    // an error result here, which pass shows in the status.
    try {
      json::Value object;
      json::write_into(bean, object);
      const std::string text = object.dump();
      // The object is kept beside its hash so that send_beans posts the very content the hash was
      // taken over, even if the bean is edited meanwhile.
      out.push_back({bean.id, roasts::fnv1a(text), std::move(object)});
    } catch (const std::exception& e) {
      return err_of(AppError::invalid(e.what()));
    }
  }
  return out;
}

// Compares what was recorded as sent with what exists now. With recorded {a→1, b→2} and present
// {a→1, c→3}, c is to be sent and b to be deleted; an id whose hash differs is sent again.
Todo todo(const Pushed& pushed, const std::vector<IdHash>& beans, const std::vector<IdHash>& roasts) {
  auto changed = [](const std::map<std::string, std::uint64_t>& recorded, const std::vector<IdHash>& now) {
    std::vector<IdHash> out;
    for (const auto& item : now) {
      auto it = recorded.find(item.first);
      if (it == recorded.end() || it->second != item.second) out.push_back(item);
    }
    return out;
  };
  auto gone = [](const std::map<std::string, std::uint64_t>& recorded, const std::vector<IdHash>& now) {
    std::set<std::string_view> present;
    for (const auto& item : now) present.insert(item.first);
    std::vector<std::string> out;
    for (const auto& [id, hash] : recorded)
      if (!present.count(id)) out.push_back(id);
    return out;
  };
  Todo t{changed(pushed.beans, beans), changed(pushed.roasts, roasts), gone(pushed.beans, beans),
         gone(pushed.roasts, roasts)};
  // Sorted by id, so roasts go out in a fixed order whatever order the caller listed them in.
  std::sort(t.roasts.begin(), t.roasts.end());
  return t;
}

std::string reason(const account::AccountError& error) {
  using Kind = account::AccountError::Kind;
  if (error.kind() == Kind::Network) return "连不上云端，联网后会自动补传";
  if (error.kind() == Kind::Expired) return "登录已失效，请重新登录";
  return "同步出错：" + error.display();
}

void pass(App& app, commands::AppState& state) {
  auto target = cloud::sync_target(app);
  if (!target) return;
  const std::string key = pushed_key(target->session.account_id);
  Pushed pushed;
  std::vector<BeanHash> beans;
  Todo work;
  std::uint64_t generation = 0;
  std::optional<std::string> failed;
  {
    auto db = state.db.lock();
    if (switched_off(*db)) return;
    // Read in the same lock hold as the record, so a later bump shows that this copy of it is
    // outdated.
    generation = app.sync->generation.load();
    pushed = stored_pushed(*db, key);
    auto listed = bean_hashes(*db);
    if (!listed) {
      failed = listed.error().display();
    } else if (auto fingerprints = sources::roast_fingerprints(*db); !fingerprints) {
      failed = fingerprints.error().display();
    } else {
      beans = std::move(listed).value();
      std::vector<IdHash> bean_pairs;
      for (const auto& b : beans) bean_pairs.emplace_back(b.id, b.hash);
      work = todo(pushed, bean_pairs, *fingerprints);
    }
  }
  // The message is carried out of the block above because Shared::update must not be called while
  // the store lock is held.
  if (failed) {
    app.sync->update([&](PassState& s) { s.error = failed; });
    return;
  }
  const std::size_t total = work.size();
  bool nothing = total == 0;
  app.sync->update([&](PassState& s) {
    s.waiting = total;
    s.error.reset();
    // A pass with nothing to send counts as completed: it moves last_at and never shows as
    // running.
    if (nothing)
      s.last_at = db::now();
    else
      s.running = true;
  });
  if (nothing) return;

  // `target` and `pushed` are moved from here on. The record now lives in the sender, which is why
  // the deletion steps are given maps from sender.pushed().
  Sender sender(app, state, std::move(*target), std::move(pushed), generation, total);
  // The chain stops at the first step that fails or is cut short, and what was not reached still
  // differs in the next pass. Beans go before the roasts that refer to them.
  const bool done = send_beans(sender, work, beans) &&
                    send_deletions(sender, work.deleted_beans, "deleted_beans", sender.pushed().beans) &&
                    send_deletions(sender, work.deleted_roasts, "deleted_roasts", sender.pushed().roasts) &&
                    send_roasts(sender, work.roasts);
  app.sync->update([&](PassState& s) {
    // A pass that stopped early keeps the earlier completion time.
    if (done) s.last_at = db::now();
    s.running = false;
  });
}

void wake(App& app) { app.sync->kick.wake(); }

namespace {

void cycle(App& app, Timing timing) {
  try {
    if (!app.roast_active.load()) {
      // Without a state there is nothing to read yet, so this turn goes straight to the wait.
      if (auto* state = app.state()) {
        pass(app, *state);
        stock_pass(app, *state);
      }
    }
  } catch (const std::exception&) {
    // A pass ends with its outcome in the status; nothing may end the loop.
  }
  // Stands outside the try so that a pass that threw is followed by another turn. The wait begins
  // after both passes have returned, so turns of one loop do not overlap, and it posts the next
  // turn to the pool, so the stack does not grow. `app` is held by reference and must outlive the
  // loop.
  app.sync->kick.wait(app.tasks(), timing.period, [&app, timing] { cycle(app, timing); });
}

}  // namespace

// Returns at once; the first turn comes after first_sleep. Call it once per App: a second loop
// would wait on the same Kick, which takes one wait at a time.
void run_sync(App& app, Timing timing) {
  app.tasks().post_after(timing.first_sleep, [&app, timing] { cycle(app, timing); });
}

Status sync_status(App& app, commands::AppState& state) {
  Status out;
  auto target = cloud::sync_target(app);
  out.signed_in = target.has_value();
  auto db = state.db.lock();
  // These are the sizes of the records last agreed with the service, not of the local tables, and
  // stay zero without an account.
  if (target) {
    const Pushed pushed = stored_pushed(*db, pushed_key(target->session.account_id));
    out.beans = pushed.beans.size();
    out.roasts = pushed.roasts.size();
    out.stock = stored_stock_state(*db, target->session.account_id).rows.size();
  }
  out.enabled = !switched_off(*db);
  // Takes the status lock while the store lock is held, so a function given to Shared::update must
  // not take the store lock, or the two could deadlock.
  const PassState pass_state = app.sync->status();
  out.running = pass_state.running;
  out.last_at = pass_state.last_at;
  out.error = pass_state.error;
  // Adds the stock rows left unsent: 3 waiting records and 250 stock rows show as 253.
  out.waiting = pass_state.waiting + app.sync->stock_waiting.load();
  return out;
}

AppResult<Status> sync_set_enabled(App& app, commands::AppState& state, bool on) {
  {
    auto db = state.db.lock();
    // Switching on deletes the setting, because switched_off looks only for "1".
    TRY(on ? db->delete_setting(kSwitchKey) : db->put_setting(kSwitchKey, "1"));
  }
  // Starts a turn now instead of after the period. If a pass is already running, the wake is
  // stored as a permit and another turn follows it.
  if (on) wake(app);
  return sync_status(app, state);
}

}  // namespace zuvod::sync

namespace zuvod::sync {

namespace {

// Stops at the first refused batch. The local records are not touched here, so a repeated call
// sends the full list again.
AppStatus send_ids(const cloud::SyncTarget& target, const char* body_key, const std::vector<std::string>& ids) {
  for (const auto& batch : batches(ids, kDeleteBatch)) {
    auto sent = target.accounts->post_authed(target.session, kPushPath, json::Ordered{{body_key, id_array(batch)}},
                                             kPushTimeout);
    if (!sent) return err_of(AppError::ai(reason(sent.error())));
  }
  return {};
}

template <class Map>
std::vector<std::string> keys_of(const Map& map) {
  std::vector<std::string> out;
  for (const auto& [key, value] : map) out.push_back(key);
  return out;
}

}  // namespace

// Deletes the cloud copy by sending a deletion for each recorded key, and forgets the local
// records last. A failure on the way leaves them in place, so the call can be repeated. Sync stays
// off until sync_set_enabled turns it on.
AppResult<Status> sync_delete_cloud(App& app, commands::AppState& state) {
  auto target = cloud::sync_target(app);
  if (!target) return err_of(AppError::invalid("没有登录"));
  const std::string account = target->session.account_id;
  Pushed pushed;
  {
    auto db = state.db.lock();
    // Set before anything is deleted, so that a pass starting from now on sees the switch and
    // returns without uploading the data again.
    TRY(db->put_setting(kSwitchKey, "1"));
    // From here on a pass that read the records earlier writes none of its
    // bookkeeping back: what it would write describes a copy being deleted.
    app.sync->generation.fetch_add(1);
    pushed = stored_pushed(*db, pushed_key(account));
  }
  TRY(send_ids(*target, "deleted_roasts", keys_of(pushed.roasts)));
  TRY(send_ids(*target, "deleted_beans", keys_of(pushed.beans)));
  SyncState stock;
  {
    auto db = state.db.lock();
    stock = stored_stock_state(*db, account);
  }
  const auto stock_keys = keys_of(stock.rows);
  for (const auto& batch : batches(stock_keys, kDeleteBatch)) {
    json::Ordered body{{"device", target->accounts->device_id()},
                       {"records", stock_sync::push_records(batch, {})}};
    auto sent = target->accounts->send_authed(target->session, account::Method::post, stock_sync::kPushPath, &body);
    if (!sent) return err_of(AppError::ai(reason(sent.error())));
  }
  {
    auto db = state.db.lock();
    // A pass started after a switch back on must not write records that are being forgotten now.
    app.sync->generation.fetch_add(1);
    // The cursor goes with the hashes, so a later stock pass pulls the feed from position 0.
    TRY(db->delete_setting(stock_key(account)));
  }
  {
    auto db = state.db.lock();
    TRY(db->delete_setting(pushed_key(account)));
  }
  return sync_status(app, state);
}

}  // namespace zuvod::sync
