/*
 * Completes a note from what the store and the page know of the roast, and reports AI use. A
 * completion gathers the context, then the settings, then makes one gateway call, then logs it and
 * tidies the reply. The store lock is taken afresh for each of the store steps and is not held
 * during the gateway call, so a slow reply does not block other users of the store.
 */
#include "app/commands/complete.h"

#include <chrono>
#include <cmath>

#include "app/ai/gateway.h"
#include "app/ai_tasks/request.h"
#include "app/cloud/access.h"
#include "app/planning/history.h"
#include "app/commands/prefs.h"
#include "app/commands/prefs_ai.h"
#include "app/state.h"
#include "app/store/beans.h"
#include "app/store/roasts.h"
#include "core/unitext.h"

namespace zuvod::complete {

namespace {

constexpr std::size_t kShortestText = 4;
// 2,592,000 s is 30 days of 86,400 s.
constexpr auto kUsageWindow = std::chrono::seconds(2'592'000);

// A missing id and a bean that cannot be read both give null, so the completion goes on without
// bean facts instead of failing.
json::Value bean_of(const Db& db, const std::optional<std::string>& bean_id) {
  if (!bean_id) return nullptr;
  auto bean = beans::get_bean(db, *bean_id);
  if (!bean) return nullptr;
  const BeanInfo& info = bean->info;
  return {{"name", info.name}, {"origin", info.origin}, {"process", info.process}, {"variety", info.variety}};
}

// Percent to one decimal: 200 g in and 170 g out gives 0.15, times 1000 is 150, divided by 10 is
// 15.0. The negated comparisons also turn NaN into null. The suggestion code computes its own
// figure by the same formula, so a change here belongs there too.
json::Value weight_loss(const RoastRecord& roast) {
  if (!roast.outcome || !roast.outcome->roasted_g || !roast.batch_g) return nullptr;
  const double batch = *roast.batch_g, roasted = *roast.outcome->roasted_g;
  if (!(batch > 0) || !(roasted > 0) || roasted > batch) return nullptr;
  return std::round((batch - roasted) / batch * 1000) / 10;
}

// JSON has no NaN or infinity, so such a value becomes null like a missing one.
json::Value finite(const std::optional<double>& x) {
  return x && std::isfinite(*x) ? json::Value(*x) : json::Value(nullptr);
}

struct Settings {
  AiSettings ai;
  std::string language;
  bool on = false;
};

// Returns copies, so the lock ends with this function and the caller can go on to the network
// without it.
AppResult<Settings> read_settings(commands::AppState& state) {
  auto db = state.db.lock();
  const Prefs prefs = commands::prefs(*db);
  return Settings{TRY(commands::ai_settings(*db)), prefs.language, prefs.ai_autocomplete};
}

}  // namespace

AppResult<json::Value> context(commands::AppState& state, const CompleteReq& req) {
  auto db = state.db.lock();
  if (!req.roast_id) return json::Value{{"on_screen", req.extra}};
  const RoastRecord roast = TRY(roasts::get_roast_head(*db, *req.roast_id));
  json::Value out = json::Value::object();
  out["bean"] = bean_of(*db, roast.bean_id);
  out["flavor_target"] = json::to_value(roast.flavor.value_or(FlavorTarget{}));
  out["batch_g"] = finite(roast.batch_g);
  out["roast"] = planning::summary_core(roast.summary);
  out["weight_loss_pct"] = weight_loss(roast);
  const bool notes = roast.outcome && !roast.outcome->notes.empty() && req.field != "roast_note";
  out["outcome_notes"] = notes ? json::Value(roast.outcome->notes) : json::Value(nullptr);
  out["cupping_saved"] = roast.cupping.value_or(nullptr);
  out["on_screen"] = req.extra;
  return out;
}

AppResult<CompleteReply> ai_complete(App& app, commands::AppState& state, const CompleteReq& req) {
  // Comes before any store read, so a short text gets the empty reply even when completion is
  // switched off.
  if (unitext::char_count(unitext::trim(req.text)) < kShortestText) return CompleteReply{};
  const json::Value ctx = TRY(context(state, req));
  Settings settings = TRY(read_settings(state));
  if (!settings.on) return err_of(AppError::invalid("AI 自动补全没有打开，到「设置 → AI」里打开"));
  // A blank alias keeps the general model. The view points into complete_model, which the
  // assignment to model below leaves untouched.
  const std::string_view complete_model = unitext::trim(settings.ai.complete_model);
  if (!complete_model.empty()) settings.ai.model = std::string(complete_model);
  const cloud::AiAccess access = TRY(cloud::ai_access(app, settings.ai));

  // Only the tail of the note goes into the prompt, while the cleaning step at the end compares
  // the reply with the whole text.
  const auto messages = complete::messages(req.field, last_chars(req.text, kPromptChars), ctx, settings.language);
  const json::Value body = ai::chat_body(access.model, messages, kMaxTokens, kTask);
  auto reply = ai::send_chat(access.base_url, access.key, access.model, body, ai::emit_of(app), std::nullopt);

  // Locked only now that the gateway has answered; from here the lock lasts until the return.
  auto db = state.db.lock();
  // The log entry reads the error before it is moved into the return value, so the two statements
  // must keep this order. The result of logging is discarded: a failed log write does not change
  // what the caller gets.
  if (!reply) {
    (void)ai_log::log_ai_call(*db, kTask, access.model, false, 0, std::nullopt, std::nullopt, std::nullopt,
                              reply.error().display());
    return err_of(std::move(reply).error());
  }
  AiReplyLog row;
  row.model = access.model;
  row.ms = static_cast<std::int64_t>(reply->ms);
  if (reply->first_ms) row.first_ms = static_cast<std::int64_t>(*reply->first_ms);
  row.input_tokens = reply->input_tokens;
  row.output_tokens = reply->output_tokens;
  row.trace_id = reply->trace_id;
  (void)ai_log::log_ai_reply(*db, kTask, row);
  return CompleteReply{clean(reply->text, req.text)};
}

AppResult<std::vector<TaskUsage>> ai_usage(commands::AppState& state) {
  const std::string since = db::rfc3339(std::chrono::system_clock::now() - kUsageWindow);
  // The temporary lock lives until the end of the full expression, so it covers the whole query.
  return ai_log::ai_usage_since(*state.db.lock(), since);
}

}  // namespace zuvod::complete
