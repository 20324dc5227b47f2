/*
 * Runs one stock pass for the signed-in account. stock_pass gathers the session, the stored state
 * and the generation; run then pulls pages from the saved cursor, writes them into the local
 * tables and pushes the rows that differ from what was last agreed. Both halves rely on
 * changed_here, which compares the hashes in SyncState with the current rows, so the state has to
 * follow each page and each accepted batch. The store lock covers database work and is released
 * during requests.
 */
#include "app/sync/stock.h"

#include <algorithm>
#include <iostream>

#include <fmt/format.h>

#include "account/clock.h"
#include "app/cloud/cloud.h"
#include "app/sync/shared.h"
#include "app/sync/sync.h"

namespace zuvod::json {
template <>
struct Record<sync::SyncState> {
  static constexpr std::string_view name = "SyncState";
  static constexpr auto fields =
      std::make_tuple(field("cursor", &sync::SyncState::cursor), field("rows", &sync::SyncState::rows));
};
template <>
struct Record<stock_sync::Incoming> {
  static constexpr std::string_view name = "Incoming";
  static constexpr auto fields = std::make_tuple(field("kind", &stock_sync::Incoming::kind),
                                                 field("id", &stock_sync::Incoming::id),
                                                 field("data", &stock_sync::Incoming::data, Need::Optional));
};
}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::sync::SyncState)
ZUVOD_JSON_CODEC(zuvod::stock_sync::Incoming);
ZUVOD_JSON_RECORD(zuvod::stock_sync::Incoming)

namespace zuvod::sync {

std::string stock_key(std::string_view account_id) { return "stock_sync:" + std::string(account_id); }

SyncState stored_stock_state(const Db& db, std::string_view account_id) {
  auto read = db.get_json<SyncState>(stock_key(account_id));
  // An empty state has cursor 0 and no hashes, so the pass pulls the feed from its start and
  // counts each local row as changed.
  if (!read || !*read) return {};
  return std::move(**read);
}

void stock_pass(App& app, commands::AppState& state) {
  std::uint64_t generation = 0;
  {
    auto db = state.db.lock();
    if (switched_off(*db)) return;
    // Taken before the stored state is read, so that a deletion of the cloud copy from here on
    // makes still_current false.
    generation = app.sync->generation.load();
  }
  auto target = cloud::sync_target(app);
  if (!target) {
    // sync_status adds this count to its total, so a figure from an earlier pass must not linger
    // without an account.
    app.sync->stock_waiting.store(0);
    return;
  }
  SyncState stored;
  {
    auto db = state.db.lock();
    stored = stored_stock_state(*db, target->session.account_id);
  }
  auto accounts = target->accounts;
  const account::Session session = target->session;
  stock_sync::Run run{state.db,
                      stock_key(session.account_id),
                      std::move(stored),
                      accounts->device_id(),
                      [accounts, session](account::Method method, std::string_view path, const json::Ordered* body) {
                        return accounts->send_authed(session, method, path, body);
                      },
                      app.roast_active,
                      [&app, generation] { return app.sync->generation.load() == generation; }};
  auto outcome = stock_sync::run(run);
  // run saves its state after each page and batch, so the next pass resumes from there.
  // stock_waiting keeps its earlier value.
  if (!outcome) {
    cloud::sync_failed(app, session, outcome.error());
    const std::string why = reason(outcome.error());
    app.sync->update([&](PassState& s) { s.error = why; });
    return;
  }
  app.sync->stock_waiting.store(outcome->unsent);
  if (outcome->taken > 0) app.emit("stock-synced", std::to_string(outcome->taken));
}

}  // namespace zuvod::sync

namespace zuvod::stock_sync {

namespace {

using account::AccountError;

// run has one error type, so a local store failure travels as a server error with its own message.
AccountError store_failure(const AppError& e) { return AccountError::server(e.display()); }

void save_state(Run& r) {
  // Written under the store lock, and never once the records were thrown away.
  auto db = r.db.lock();
  // Check and write share one lock hold. sync_delete_cloud bumps the generation under the same
  // lock, so no bump can fall between them.
  if (!r.still_current()) return;
  (void)db->put_json(r.key, r.state);
}

struct Page {
  std::vector<Incoming> records;
  std::optional<std::int64_t> last;
  bool more = false;
};

// A part that is absent or of the wrong type keeps its default, so an answer that is not an object
// gives an empty last page and ends the pull.
Page read_page(const json::Value& answer) {
  Page page;
  if (!answer.is_object()) return page;
  if (auto records = answer.find("records"); records != answer.end()) {
    auto read = json::from_value<std::vector<Incoming>>(*records);
    if (read) page.records = std::move(read).value();
  }
  if (auto last = answer.find("last"); last != answer.end()) {
    // An unsigned number above the signed 64-bit maximum does not fit the cursor and is ignored:
    // 9223372036854775807 is taken, 9223372036854775808 is not.
    if (last->is_number_integer() &&
        (!last->is_number_unsigned() ||
         last->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
      page.last = last->get<std::int64_t>();
  }
  if (auto more = answer.find("more"); more != answer.end()) page.more = more->is_boolean() && more->get<bool>();
  return page;
}

}  // namespace

// Finds keys that are new, edited or deleted here since the last agreement. With recorded
// {bean:a→1, bean:b→2} and local {bean:a→1, bean:c→3} it returns bean:b, which is gone, and
// bean:c, which is new.
std::set<std::string> changed_here(const sync::SyncState& state, const std::map<std::string, LocalRow>& local) {
  std::set<std::string> out;
  for (const auto& [key, row] : local) {
    auto it = state.rows.find(key);
    if (it == state.rows.end() || it->second != row.hash) out.insert(key);
  }
  for (const auto& [key, hash] : state.rows)
    if (!local.count(key)) out.insert(key);
  return out;
}

// Applies one page in a single transaction, committed at the end. `state` is edited along the way,
// so after an error it no longer matches the tables and must not be saved; run returns without
// saving it.
AppResult<std::uint64_t> take_in(Db& db, sync::SyncState& state, const std::vector<Incoming>& records,
                                 const std::set<std::string>& changed) {
  auto tx = TRY(db.transaction());
  std::uint64_t taken = 0;
  for (const auto& record : records) {
    if (!table_of(record.kind)) continue;
    const std::string key = change_key(record.kind, record.id);
    if (changed.count(key)) continue;  // the local change wins and goes out in this pass
    auto local = TRY(stock_row(db, record.kind, record.id));
    const bool deletion = !record.data || record.data->is_null();
    if (deletion) {
      if (local) {
        TRY(put_stock_row(db, record.kind, record.id, std::nullopt));
        ++taken;
      }
      // If the hash stayed, changed_here would see a recorded key without a row and push the
      // deletion back.
      state.rows.erase(key);
      continue;
    }
    if (local && record.data->is_object()) {
      bool differs = false;
      // Only columns present on both sides are compared, by canonical text: a local {grams: 5,
      // note: "x"} equals an incoming {grams: 5.0}.
      for (const auto& [name, value] : record.data->items()) {
        auto mine = local->find(name);
        if (mine != local->end() && canonical(*mine) != canonical(value)) {
          differs = true;
          break;
        }
      }
      if (!differs) {
        state.rows[key] = row_hash(*local);
        continue;
      }
    }
    if (auto written = put_stock_row(db, record.kind, record.id, record.data); !written) {
      std::cerr << fmt::format("stock row {} not taken in: {}\n", key, written.error().display()) << std::flush;
      continue;
    }
    // The row is read back because it can hold columns the record did not name. A hash of the
    // incoming data would make it look changed here and send it out again.
    if (auto back = TRY(stock_row(db, record.kind, record.id))) state.rows[key] = row_hash(*back);
    ++taken;
  }
  TRY(tx.commit());
  return taken;
}

// Sort key that follows the order of KINDS, then the key text, so beans go out before the lots
// that refer to them: "bean:z" has rank 0 and "lot:a" rank 1. An unknown kind gets 9 and goes
// last.
std::pair<int, std::string> kind_rank(const std::string& key) {
  const auto colon = key.find(':');
  const std::string_view kind = colon == std::string::npos ? std::string_view() : std::string_view(key).substr(0, colon);
  int rank = 9;
  for (std::size_t i = 0; i < KINDS.size(); ++i)
    if (KINDS[i].kind == kind) rank = static_cast<int>(i);
  return {rank, key};
}

// A key without a local row becomes a record with null data, meaning deleted. sync_delete_cloud
// uses this by passing an empty map.
json::Ordered push_records(const std::vector<std::string>& keys, const std::map<std::string, LocalRow>& local) {
  json::Ordered out = json::Ordered::array();
  for (const auto& key : keys) {
    if (auto it = local.find(key); it != local.end()) {
      out.push_back({{"kind", it->second.kind},
                     {"id", it->second.id},
                     {"data", json::Ordered::parse(it->second.data.dump())}});
      continue;
    }
    const auto colon = key.find(':');
    if (colon == std::string::npos) continue;
    // Splits at the first colon, so an id may contain colons: "lot:a:b" gives kind "lot" and id
    // "a:b".
    out.push_back({{"kind", key.substr(0, colon)}, {"id", key.substr(colon + 1)}, {"data", nullptr}});
  }
  return out;
}

// Records the hashes of the snapshot that was sent, not of the tables as they are now, so a row
// edited during the request still differs and goes out in the next pass.
void mark_sent(sync::SyncState& state, const std::vector<std::string>& keys,
               const std::map<std::string, LocalRow>& local) {
  for (const auto& key : keys) {
    if (auto it = local.find(key); it != local.end())
      state.rows[key] = it->second.hash;
    else
      state.rows.erase(key);
  }
}

account::AccountResult<Outcome> run(Run& r) {
  Outcome outcome;
  // When the feed has more than kMaxPages pages, the rest is left for the next pass and the push
  // still goes ahead.
  for (int page_no = 0; page_no < kMaxPages; ++page_no) {
    const std::string path = fmt::format("{}?since={}&device={}", kChangesPath, r.state.cursor,
                                         account::encode_query_value(r.device_id));
    auto answer = TRY(r.send(account::Method::get, path, nullptr));
    Page page = read_page(answer);
    {
      auto db = r.db.lock();
      // Rows are read anew for each page, under the same lock hold as take_in, so an edit made
      // during the request counts as a local change and is not overwritten.
      auto local = stock_rows(*db);
      if (!local) return err_of(store_failure(local.error()));
      auto taken = take_in(*db, r.state, page.records, changed_here(r.state, *local));
      if (!taken) return err_of(store_failure(taken.error()));
      outcome.taken += *taken;
      // The cursor never moves back: at 50, a `last` of 40 leaves it at 50.
      if (page.last) r.state.cursor = std::max(r.state.cursor, *page.last);
      if (r.still_current()) (void)db->put_json(r.key, r.state);
    }
    if (!page.more) break;
  }

  std::map<std::string, LocalRow> local;
  std::vector<std::string> keys;
  {
    auto db = r.db.lock();
    auto rows = stock_rows(*db);
    if (!rows) return err_of(store_failure(rows.error()));
    local = std::move(rows).value();
    const auto changed = changed_here(r.state, local);
    keys.assign(changed.begin(), changed.end());
  }
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return kind_rank(a) < kind_rank(b); });
  for (std::size_t at = 0; at < keys.size(); at += kPushBatch) {
    // Checked before each batch, so a starting roast stops the push between requests. With 450
    // keys and 200 sent, `at` is 200 and 250 are reported unsent.
    if (r.busy.load()) {
      outcome.unsent = keys.size() - at;
      return outcome;
    }
    const std::vector<std::string> batch(keys.begin() + at, keys.begin() + std::min(keys.size(), at + kPushBatch));
    json::Ordered body{{"device", r.device_id}, {"records", push_records(batch, local)}};
    TRY(r.send(account::Method::post, kPushPath, &body));
    mark_sent(r.state, batch, local);
    save_state(r);
  }
  return outcome;
}

}  // namespace zuvod::stock_sync
