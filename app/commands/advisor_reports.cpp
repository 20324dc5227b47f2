/*
 * Makes the advisor's AI reports, mails the weekly brief and runs the task that does both
 * unattended. A report starts from the facts in the database, goes to the AI as a data block, is
 * checked on return, then stamped and stored before "done" is sent. The settings table is the
 * shared state: mailing reads the brief back from there and writes its outcome onto it. The weekly
 * task goes through the same functions as the commands, after first recording its attempt in the
 * preferences.
 */
#include "app/commands/advisor_reports.h"

#include <fmt/format.h>

#include <exception>
#include <functional>
#include <optional>

#include "app/advisor/brief.h"
#include "app/advisor/figures.h"
#include "app/advisor/messages.h"
#include "app/advisor/overviews.h"
#include "app/advisor/prefs.h"
#include "app/advisor/purchase.h"
#include "app/advisor/saved.h"
#include "app/advisor/stored.h"
#include "app/advisor/week.h"
#include "app/ai_tasks/request.h"
#include "app/cloud/cloud.h"
#include "app/commands/ai.h"
#include "app/commands/prefs.h"
#include "app/state.h"
#include "app/store/roasted_overview.h"
#include "app/store/stock_overview.h"

namespace zuvod::advisor {

namespace {

using std::chrono::system_clock;

constexpr std::uint32_t kPlanTokens = 8000;
constexpr std::uint32_t kBriefTokens = 4000;
constexpr std::chrono::seconds kSendTimeout{30};

constexpr std::string_view kNotSignedIn = "登录账号后才能发到邮箱。";
constexpr std::string_view kNoBrief = "还没有简报，先生成一份。";
constexpr std::string_view kNoBriefFeature = "云端还没有发简报的功能，等云端更新后再发。";

// What one report's request is made of.
struct Report {
  std::string_view prompt_name;
  std::string_view request_line;
  std::string_view task;
  std::uint32_t max_tokens;
};

constexpr Report kWeek{kWeekPromptName, kWeekRequest, "roast_plan", kPlanTokens};
constexpr Report kPurchase{kPurchasePromptName, kPurchaseRequest, "purchase", kPlanTokens};
constexpr Report kBrief{kBriefPromptName, kBriefRequest, kBriefTask, kBriefTokens};

// The built-in system prompt is the report's own text followed by the data
// notes; a content pack's prompt of the same name replaces both.
template <class T>
AppResult<ai::CheckedReply<T>> ask(App& app, commands::AppState& state, const Report& report,
                                   std::string_view own_prompt, const std::string& request_id,
                                   const json::Value& data, const std::function<Checked<T>(const std::string&)>& check) {
  // Read anew for each report, so changed AI settings apply from the next request on.
  const ai::Setup setup = TRY(commands::ai_setup(state));
  const std::string builtin = fmt::format("{}\n\n{}", own_prompt, kDataNotes);
  const ai::Task task{std::string(report.task), request_id,
                      messages(report.prompt_name, builtin, report.request_line, data), report.max_tokens};
  return ai::request_json<T>(app, state, setup, task, check);
}

// Invalid UTF-8 is replaced in the output; an exception that still comes out of the dump becomes a
// Json error instead of leaving the command.
AppResult<std::string> saved_text(const json::Ordered& value) {
  try {
    return value.dump(-1, ' ', false, json::Ordered::error_handler_t::replace);
  } catch (const std::exception& e) {
    return err_of(AppError::json(e.what()));
  }
}

// Stamps the checked report and stores it under its key, replacing
// whatever was there: of two runs of one report, the later store wins.
template <class T>
AppResult<json::Text> save(commands::AppState& state, std::string_view key, const T& report,
                           const std::string& model, std::uint64_t ms) {
  // The stamp takes the time of storing, after the AI has answered, not the time of the request.
  // That value later identifies the brief while it is being mailed.
  const Stamp stamp{db::now(), model, static_cast<std::int64_t>(ms)};
  // Built before the lock is taken, and used for both the setting and the reply, so the caller
  // receives exactly the stored text.
  std::string text = TRY(saved_text(saved_value(stamp, report)));
  TRY(state.db.lock()->put_setting(key, text));
  return json::Text{std::move(text)};
}

void send_done(App& app, const std::string& request_id) {
  ai::emit_progress(ai::emit_of(app), request_id, "done", 0);
}

// A failed read and an absent setting look the same to the callers: there is no brief.
std::optional<SavedBrief> stored_brief(const Db& db) {
  auto text = db.get_setting(kBriefKey);
  if (!text || !*text) return std::nullopt;
  return read_brief(**text);
}

// A server error whose message contains "404" is reported as the briefs feature not being there
// yet; other errors get the account layer's general wording.
AppError sending_error(const account::AccountError& error) {
  if (error.kind() == account::AccountError::Kind::Server &&
      error.message().find("404") != std::string::npos)
    return AppError::invalid(std::string(kNoBriefFeature));
  return cloud::account_error(error);
}

// Writes the outcome onto the brief that was sent, unless a newer brief
// was stored while the service answered: that one stays, unmarked.
AppResult<json::Text> record_sending(commands::AppState& state, const SavedBrief& sent) {
  // Held from the comparison to the write, so no newer brief can be stored between the two.
  auto db = state.db.lock();
  auto now_stored = stored_brief(*db);
  // created_at serves as the brief's identity, so sending must leave it unchanged. If a brief
  // stamped 10:00 is being mailed and one stamped 10:05 is stored meanwhile, the reply carries the
  // 10:05 brief. With no readable brief stored any more, the sent one is written back.
  if (now_stored && now_stored->stamp.created_at != sent.stamp.created_at)
    return json::Text{brief_text(*now_stored)};
  std::string text = TRY(saved_text(saved_value(sent.stamp, sent.brief)));
  TRY(db->put_setting(kBriefKey, text));
  return json::Text{std::move(text)};
}

}  // namespace

AppResult<AdvisorFacts> stocked(commands::AppState& state) {
  // The lambda ends the lock's hold before the check below. Stock, machine and preferences are
  // read under that one hold, so they describe the same moment.
  AdvisorFacts built = TRY([&]() -> AppResult<AdvisorFacts> {
    auto db = state.db.lock();
    const auto green = TRY(stock::stock_overview(*db));
    const auto roasted = TRY(roasted::roasted_overview(*db));
    const MachineProfile machine = TRY(commands::machine(*db));
    return facts(*db, green_of(green), roasted_of(roasted),
                 MachineLimits{machine.name, machine.capacity_g, machine.default_batch_g},
                 commands::prefs(*db).currency, system_clock::now());
  }());
  // This calls the overload that takes finished facts, not this function again.
  return stocked(std::move(built));
}

AppResult<json::Text> advisor_week(App& app, commands::AppState& state, const std::string& request_id) {
  const AdvisorFacts block = TRY(stocked(state));
  // The check holds block by reference, and the reply is measured against the very facts the AI
  // was given. Both stay valid because block lives until the function returns.
  auto checked = TRY(ask<WeekPlan>(app, state, kWeek, kWeekPrompt, request_id, block.data,
                                   [&](const std::string& reply) { return parse_week(reply, block); }));
  auto stored = TRY(save(state, kWeekKey, checked.value, checked.model, checked.ms));
  send_done(app, request_id);
  return stored;
}

AppResult<json::Text> advisor_purchase(App& app, commands::AppState& state, const std::string& request_id) {
  const AdvisorFacts block = TRY(stocked(state));
  const AdvisorPrefs prefs = TRY(read_prefs(*state.db.lock()));
  // A copy, because the lead time is added for the AI only; the check below still gets the
  // unchanged block.
  json::Value data = block.data;
  data["lead_time_days"] = prefs.lead_days;
  auto checked = TRY(ask<PurchasePlan>(app, state, kPurchase, kPurchasePrompt, request_id, data,
                                       [&](const std::string& reply) { return parse_purchase(reply, block); }));
  // Taken from the preferences read above, not from the reply, so the stored plan names the lead
  // time it was asked for even if the setting changes meanwhile.
  checked.value.lead_days = prefs.lead_days;
  auto stored = TRY(save(state, kPurchaseKey, checked.value, checked.model, checked.ms));
  send_done(app, request_id);
  return stored;
}

AppResult<json::Text> advisor_brief(App& app, commands::AppState& state, const std::string& request_id) {
  const AdvisorFacts block = TRY(stocked(state));
  // The figures are computed here from the database and later serve twice: as the week's numbers
  // in the AI's data and as the figures of the stored brief.
  const Figures figs = TRY(([&]() -> AppResult<Figures> {
    auto db = state.db.lock();
    const auto green = TRY(stock::stock_overview(*db));
    const auto roasted = TRY(roasted::roasted_overview(*db));
    const StockTotals totals{green.total_g, green.total_value, roasted.total_g, roasted.ready_g};
    return figures(*db, totals, commands::prefs(*db).currency, system_clock::now());
  }()));
  json::Value data = block.data;
  // Added beside the block's own entries, with last week and this week as separate objects for
  // comparison.
  data["week"] = {{"last", json::to_value(figs.last_week)}, {"this", json::to_value(figs.this_week)}};
  auto checked = TRY(ask<Brief>(app, state, kBrief, kBriefPrompt, request_id, data, parse_brief));
  // The figures shown are the program's, whatever the reply carried.
  checked.value.figures = figs;
  auto stored = TRY(save(state, kBriefKey, checked.value, checked.model, checked.ms));
  send_done(app, request_id);
  return stored;
}

// The sign-in is tested before the brief, so a signed-out user is told to sign in even when no
// brief exists. The brief is copied out in a block of its own, because the lock must be released
// before a request that may take 30 seconds.
AppResult<json::Text> send_brief(App& app, commands::AppState& state) {
  auto target = cloud::sync_target(app);
  if (!target) return err_of(AppError::invalid(std::string(kNotSignedIn)));
  std::optional<SavedBrief> brief;
  std::string language;
  {
    auto db = state.db.lock();
    brief = stored_brief(*db);
    language = commands::prefs(*db).language;
  }
  if (!brief) return err_of(AppError::invalid(std::string(kNoBrief)));

  auto sent = target->accounts->post_authed(target->session, kBriefsPath, email_body(*brief, language), kSendTimeout);
  std::optional<AppError> failure;
  // Success clears an earlier sending error. Failure leaves emailed_at alone, so the time of an
  // earlier successful sending is kept beside the new error.
  if (sent) {
    brief->brief.emailed_at = db::now();
    brief->brief.email_error.reset();
  } else {
    cloud::sync_failed(app, target->session, sent.error());
    failure = sending_error(sent.error());
    brief->brief.email_error = failure->display();
  }
  // Recorded before the sending's error is returned, since the brief must show failures too. If
  // the recording itself fails, its error is the one returned.
  auto stored = TRY(record_sending(state, *brief));
  if (failure) return err_of(std::move(*failure));
  return stored;
}

AppResult<json::Text> advisor_email_brief(App& app, commands::AppState& state) { return send_brief(app, state); }

// Reads the preferences and stamps the attempt under one lock, so two looks cannot decide from the
// same old stamp. Preferences that cannot be read mean not due.
bool weekly_brief_due(commands::AppState& state, system_clock::time_point now) {
  auto db = state.db.lock();
  auto prefs = read_prefs(*db);
  if (!prefs) return false;
  const auto brief = stored_brief(*db);
  const WeeklyLook look{prefs->auto_brief, brief ? std::optional(brief->stamp.created_at) : std::nullopt,
                        prefs->auto_tried_at};
  // The overload that takes a look decides from the values alone, without the database.
  if (!weekly_brief_due(look, now)) return false;
  // Stamped before the brief is made, so an attempt that fails later still counts as one. The
  // result of the write is ignored, and the answer stays yes.
  prefs->auto_tried_at = db::rfc3339(now);
  (void)db->put_json(kPrefsKey, *prefs);
  return true;
}

namespace {

// One look; every outcome is silent, the stored brief carries the sending's.
void weekly_look(App& app) {
  auto* state = app.state();
  // These tests come before the due check because a yes there uses up the attempt: a look skipped
  // during a roast or while signed out leaves the stamp as it was.
  if (!state || app.roast_active.load() || !cloud::sync_target(app)) return;
  if (!weekly_brief_due(*state, system_clock::now())) return;
  // Mailing is tried only when a new brief was made and stored; otherwise an older one would be
  // sent.
  if (advisor_brief(app, *state, std::string(kWeeklyRequestId))) (void)send_brief(app, *state);
}

void weekly_cycle(App& app, WeeklyTiming timing) {
  try {
    weekly_look(app);
  } catch (const std::exception&) {
    // Nothing may end the weekly task.
  }
  // Placed after the try block, so a look that threw still gets a successor. Posting only once the
  // look is over keeps looks from overlapping: with the default 1800 s period, a look that takes
  // 60 s puts the next start about 1860 s after its own. The App is captured by reference and must
  // outlive the posted tasks.
  app.tasks().post_after(timing.period, [&app, timing] { weekly_cycle(app, timing); });
}

}  // namespace

// Returns at once; the first look comes after first_look, 120 s by default.
void weekly_brief_job(App& app, WeeklyTiming timing) {
  app.tasks().post_after(timing.first_look, [&app, timing] { weekly_cycle(app, timing); });
}

}  // namespace zuvod::advisor
