/*
 * Writes AI calls as rows of ai_calls and sums them per task. Both insert functions pass token
 * counts and durations through the kept_ helpers first, which bounds what ai_usage_since later
 * adds up. Unknown counts are stored as NULL, which the sums and averages skip.
 */
#include "app/store/ai_log.h"

#include <algorithm>

namespace zuvod::json {
template <>
struct Record<TaskUsage> {
  static constexpr std::string_view name = "TaskUsage";
  static constexpr auto fields = std::make_tuple(
      field("task", &TaskUsage::task), field("calls", &TaskUsage::calls),
      field("input_tokens", &TaskUsage::input_tokens), field("output_tokens", &TaskUsage::output_tokens),
      field("avg_ms", &TaskUsage::avg_ms, Need::Optional), field("avg_first_ms", &TaskUsage::avg_first_ms, Need::Optional));
};
}  // namespace zuvod::json
ZUVOD_JSON_RECORD(zuvod::TaskUsage)

namespace zuvod {

namespace {

// A count the restore takes back, or unknown.
std::optional<std::int64_t> kept_count(std::optional<std::int64_t> count) {
  // Out-of-range counts become unknown rather than clamped, so an invented number never enters the
  // token sums: -1 and 3000000000 both give none, 0 stays 0.
  if (count && (*count < 0 || *count > ai_log::kLargestCount)) return std::nullopt;
  return count;
}

// Durations are clamped instead, so ms always has a value: -5 becomes 0 and 3000000000 becomes
// 2147483647.
std::int64_t kept_ms(std::int64_t ms) { return std::clamp<std::int64_t>(ms, 0, ai_log::kLargestCount); }

std::optional<std::int64_t> kept_ms(std::optional<std::int64_t> ms) {
  if (!ms) return ms;
  return kept_ms(*ms);
}

}  // namespace

AppStatus ai_log::log_ai_call(Db& db, std::string_view task, std::string_view model, bool ok, std::int64_t ms,
                          std::optional<std::int64_t> input_tokens, std::optional<std::int64_t> output_tokens,
                          const std::optional<std::string>& trace_id, const std::optional<std::string>& error) {
  // first_ms is not in this column list, so rows written here don't weigh on avg_first_ms.
  auto st = TRY(db.prepare(
      "INSERT INTO ai_calls(id,created_at,task,model,ok,ms,input_tokens,output_tokens,trace_id,error) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)"));
  st.bind_all(db::new_id(), db::now(), task, model, std::int64_t{ok ? 1 : 0}, kept_ms(ms), kept_count(input_tokens), kept_count(output_tokens),
               trace_id, error);
  return st.run();
}

AppStatus ai_log::log_ai_reply(Db& db, std::string_view task, const AiReplyLog& reply) {
  // ok is the literal 1, as this logs finished replies, and error is left out. Placeholders
  // therefore number differently from log_ai_call's: ms is ?5 here and ?6 there.
  auto st = TRY(db.prepare(
      "INSERT INTO ai_calls(id,created_at,task,model,ok,ms,first_ms,input_tokens,output_tokens,trace_id) "
      "VALUES(?1,?2,?3,?4,1,?5,?6,?7,?8,?9)"));
  st.bind_all(db::new_id(), db::now(), task, reply.model, kept_ms(reply.ms), kept_ms(reply.first_ms),
               kept_count(reply.input_tokens), kept_count(reply.output_tokens), reply.trace_id);
  return st.run();
}

AppResult<std::vector<TaskUsage>> ai_log::ai_usage_since(const Db& db, std::string_view since) {
  // Failed calls count in COUNT and the token sums but not in the averages, which are NULL when no
  // call succeeded. COALESCE gives 0 for a task whose counts are all unknown, since those columns
  // are read as plain integers. The cast drops the fraction: 100 and 101 ms average to 100.
  auto st = TRY(db.prepare(
      "SELECT task, COUNT(*), COALESCE(SUM(input_tokens),0), COALESCE(SUM(output_tokens),0), "
      "CAST(AVG(CASE WHEN ok=1 THEN ms END) AS INTEGER), CAST(AVG(CASE WHEN ok=1 THEN first_ms END) AS INTEGER) "
      "FROM ai_calls WHERE created_at >= ?1 GROUP BY task ORDER BY COUNT(*) DESC"));
  st.bind(1, since);
  std::vector<TaskUsage> out;
  TRY(st.each_row([&]() -> AppStatus {
    auto task = TRY(st.text(0));
    auto calls = TRY(st.int64(1));
    auto in = TRY(st.int64(2));
    auto outt = TRY(st.int64(3));
    auto avg = TRY(st.opt_int64(4));
    auto first = TRY(st.opt_int64(5));
    // Filled by position in TaskUsage's member order; swapping the two token values would still
    // compile.
    out.push_back({std::move(task), calls, in, outt, avg, first});
    return {};
  }));
  return out;
}

}  // namespace zuvod
