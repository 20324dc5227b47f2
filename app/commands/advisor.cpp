/*
 * Serves the advisor drawer from the settings table: it gathers the stored reports, question
 * history and preferences into one state, clears the history, and saves changed preferences.
 * Reports and history are read leniently, while preferences decide whether a call succeeds.
 */
#include "app/commands/advisor.h"

#include <cstdio>

#include "app/advisor/stored.h"
#include "app/cloud/cloud.h"
#include "app/state.h"

namespace zuvod::json {
template <>
struct Record<advisor::AdvisorState> {
  static constexpr std::string_view name = "AdvisorState";
  static constexpr auto fields = std::make_tuple(
      field("purchase", &advisor::AdvisorState::purchase), field("week", &advisor::AdvisorState::week),
      field("brief", &advisor::AdvisorState::brief), field("asks", &advisor::AdvisorState::asks),
      field("prefs", &advisor::AdvisorState::prefs), field("signed_in", &advisor::AdvisorState::signed_in));
};
}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::advisor::AdvisorState)

namespace zuvod::advisor {

namespace {

// A failed read and an absent setting both give nullopt, so one bad report cannot keep the others
// from being shown.
std::optional<json::Value> saved(const Db& db, std::string_view key) {
  auto text = db.get_setting(key);
  if (!text || !*text) return std::nullopt;
  return read_saved(**text);
}

bool signed_in(const App& app) { return cloud::sync_target(app).has_value(); }

}  // namespace

AppResult<AdvisorState> advisor_state(App& app, commands::AppState& state) {
  auto db = state.db.lock();
  AdvisorState out;
  out.purchase = saved(*db, kPurchaseKey);
  out.week = saved(*db, kWeekKey);
  out.brief = saved(*db, kBriefKey);
  // When the history is absent or unreadable, asks keeps its default, an empty array.
  if (auto text = db->get_setting(kAsksKey); text && *text) {
    if (auto asks = read_asks(**text)) out.asks = std::move(*asks);
  }
  out.prefs = TRY(read_prefs(*db));
  out.signed_in = signed_in(app);
  return out;
}

AppStatus advisor_clear_asks(commands::AppState& state) {
  auto db = state.db.lock();
  return db->delete_setting(kAsksKey);
}

// Starts from the stored record and changes two fields, so the time of the last automatic attempt
// survives. One lock covers the read and the write, otherwise a stamp set by the weekly job in
// between would be overwritten.
AppResult<AdvisorPrefs> advisor_set_prefs(commands::AppState& state, std::int64_t lead_days, bool auto_brief) {
  auto db = state.db.lock();
  auto read = read_prefs(*db);
  AdvisorPrefs prefs;
  if (read) {
    prefs = std::move(read).value();
  } else if (read.error().kind() == AppError::Kind::Json) {
    std::fprintf(stderr, "advisor preferences unreadable, replaced with defaults: %s\n",
                 read.error().display().c_str());
  } else {
    // A failure other than unreadable JSON is returned, so defaults never replace preferences that
    // merely could not be fetched.
    return err_of(std::move(read).error());
  }
  // 0 is stored as 1 and 400 as 365; the reply carries the value as held.
  prefs.lead_days = clamp_lead_days(lead_days);
  prefs.auto_brief = auto_brief;
  TRY(db->put_json(kPrefsKey, prefs));
  return prefs;
}

}  // namespace zuvod::advisor
