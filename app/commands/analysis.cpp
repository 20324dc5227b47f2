#include "app/commands/analysis.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "app/ai_tasks/request.h"
#include "app/analysis/kept_facts.h"
#include "app/analysis/summary.h"
#include "app/commands/prefs.h"
#include "app/commands/prefs_ai.h"
#include "app/devices/machine.h"
#include "app/state.h"
#include "app/store/ai_log.h"
#include "app/store/history.h"
#include "core/unitext.h"

namespace zuvod::commands {

namespace {

// Every roast of the store, whatever the history page shows.
constexpr std::int64_t kAllRoasts = 1'000'000;
constexpr std::uint32_t kSummaryTokens = 8000;
constexpr std::string_view kSummaryTask = "analysis";

// Every roast as the statistics see it, each row dropped once its fact is
// made (a fact is a small part of a row), and the facts kept with the store
// until a roast or bean changes, whoever changed it (Db::roasts_derived).
// Handed out shared, so they are unpacked after the store lock is given back.
using Facts = std::shared_ptr<const analysis::KeptFacts>;

AppResult<Facts> roast_facts(Db& db) {
  return db.roasts_derived<Facts>([&db]() -> AppResult<Facts> {
    std::vector<stats::RoastFact> facts;
    facts.reserve(static_cast<std::size_t>(std::min(TRY(history::count_roasts(db)), kAllRoasts)));
    TRY(history::each_roast_with_figures(db, std::nullopt, kAllRoasts, [&](const RoastRow& row, const Summary& s) {
      facts.push_back(analysis::roast_fact(row, s));
    }));
    return std::make_shared<const analysis::KeptFacts>(facts);
  });
}

AppResult<ai::Setup> read_setup(const Db& db) {
  ai::Setup setup;
  setup.settings = TRY(ai_settings(db));
  setup.language = prefs(db).language;
  return setup;
}

// Writes the exchange's row and, when the reply was usable, the summary,
// under one hold of the store lock.
AppStatus keep_summary(AppState& state, const cloud::AiAccess& access, const ai::StreamReply& reply,
                       const AppResult<analysis::AnalysisSummary>& parsed) {
  auto db = state.db.lock();
  const std::optional<std::string> error = parsed ? std::nullopt : std::optional(parsed.error().display());
  (void)ai_log::log_ai_call(*db, kSummaryTask, access.model, parsed.ok(), static_cast<std::int64_t>(reply.ms),
                            reply.input_tokens, reply.output_tokens, reply.trace_id, error);
  if (!parsed) return err_of(parsed.error());
  return analysis::store_summary(*db, *parsed);
}

}  // namespace

AppResult<analysis::Analysis> analysis(AppState& state, const analysis::AnalysisFilter& filter) {
  Facts facts;
  std::optional<analysis::AnalysisSummary> stored;
  {
    auto db = state.db.lock();
    facts = TRY(roast_facts(*db));
    stored = TRY(analysis::stored_summary(*db));
  }
  auto out = analysis::run(facts->unpack(), filter, analysis::today());
  if (stored && stored->filter == filter) out.summary = std::move(stored);
  return out;
}

AppResult<analysis::AnalysisSummary> summary_job(App& app, AppState& state, const analysis::AnalysisFilter& filter,
                                                 const std::string& request_id) {
  Facts facts;
  std::optional<AppResult<ai::Setup>> setup;
  {
    auto db = state.db.lock();
    facts = TRY(roast_facts(*db));
    setup.emplace(read_setup(*db));
  }
  const analysis::Analysis statistics = analysis::run(facts->unpack(), filter, analysis::today());
  const std::uint64_t roasts = statistics.overview.roasts;
  if (roasts < analysis::kFewestSummaryRoasts)
    return err_of(AppError::invalid(fmt::format("这个范围里只有 {} 锅烘完的记录，至少要 {} 锅才值得让 AI 总结。",
                                                roasts, analysis::kFewestSummaryRoasts)));
  // Too few roasts is the answer even when the settings are unreadable.
  if (!*setup) return err_of(std::move(*setup).error());
  const json::Value context = analysis::summary_context(statistics, filter);

  const cloud::AiAccess access = TRY(cloud::ai_access(app, (*setup)->settings));
  const ai::Task task{std::string(kSummaryTask), request_id,
                      ai::in_language(analysis::summary_messages(context), (*setup)->language), kSummaryTokens};
  const ai::Emit emit = ai::emit_of(app);
  ai::emit_progress(emit, request_id, "sending", 0);
  const ai::StreamReply reply = TRY(ai::send_logged(app, state, access, access.model, task, task.messages));
  ai::emit_progress(emit, request_id, "validating", unitext::char_count(reply.text));

  AppResult<analysis::AnalysisSummary> parsed = analysis::parse_summary(reply.text);
  if (parsed) {
    parsed->model = access.model;
    parsed->ms = static_cast<std::int64_t>(reply.ms);
    parsed->created_at = db::now();
    parsed->roasts = roasts;
    parsed->filter = filter;
  }
  TRY(keep_summary(state, access, reply, parsed));
  ai::emit_progress(emit, request_id, "done", 0);
  return parsed;
}

}  // namespace zuvod::commands
