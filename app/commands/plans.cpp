/*
 * Makes, reads and saves roast plans. Making one reads all inputs under the store lock, releases
 * it, builds a base plan by rules or by AI, applies the calibration, then locks again to store
 * both plans with a note. The lock is left between the two store steps because the AI call can be
 * slow. Saving a hand-edited plan is separate: it checks the plan first and then updates the
 * stored row under one lock.
 */
#include "app/commands/plans.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <utility>

#include "app/commands/ai.h"
#include "app/ai_tasks/plan.h"
#include "app/advisor/plan_drift.h"
#include "app/planning/calibration_kinds.h"
#include "app/planning/history.h"
#include "app/commands/prefs.h"
#include "app/planning/prompt_context.h"
#include "app/store/db.h"
#include "app/store/local_date.h"
#include "app/devices/machine.h"
#include "app/params.h"
#include "app/store/stock_records.h"
#include "app/store/beans.h"
#include "app/store/plans.h"
#include "app/updates/content.h"

namespace zuvod::commands {

namespace {

// Both limits are inclusive and are spelled out again in the error text of generate_plan, so
// change them together.
constexpr double kMinBatchG = 50;
constexpr double kMaxBatchG = 30000;
constexpr std::int64_t kHistoryRoasts = 5;
constexpr std::uint32_t kPlanTokens = 16000;
// Serves both as the note to write and as the text searched for to see whether a plan is already
// marked.
constexpr std::string_view kHandEdited = "人工修改";
constexpr std::string_view kProblemSeparator = "；";

// What step 2 reads under the store lock.
struct PlanInputs {
  Bean bean;
  std::vector<json::Value> history;
  std::optional<json::Value> revise;          // the revise block, when revising
  std::optional<std::string> revision_note;  // when revising and the lot changed
  MachineProfile machine;
  CalMap machine_offsets;
};

// Takes no lock itself; the caller must hold it. The first failed read ends the whole step.
AppResult<PlanInputs> read_inputs(Db& db, const GeneratePlanReq& req) {
  PlanInputs in;
  in.bean = TRY(beans::get_bean(db, req.bean_id));

  in.history = TRY(planning::bean_history(db, req.bean_id, kHistoryRoasts));

  if (req.revise) {
    const PlanRecord earlier = TRY(plans::get_plan(db, *req.revise));
    const std::vector<advisor::Change> changes =
        advisor::drift(earlier, PlanLot::of(in.bean), local_date::today());
    // The revise block is made even when nothing has drifted, with an empty change list; the note
    // below appears only when something did.
    in.revise = advisor::revise_context(earlier, changes);
    if (!changes.empty()) in.revision_note = advisor::revise_note(changes);
  }

  in.machine = TRY(commands::machine(db));

  in.machine_offsets = TRY(planning::bounded_machine_offsets(db));
  return in;
}

// Works only on the inputs already read, so it makes no store or network call. The airflow is then
// adjusted to the machine profile.
Plan rules_plan(const PlanInputs& in, const GeneratePlanReq& req) {
  const BeanInfo info = stock::roast_info(in.bean.info, in.bean.lot);
  Plan plan = params::rules_plan(info, req.flavor, req.batch_g, updates::content_rules());
  in.machine.center_airflow(plan);
  return plan;
}

// Called without the store lock, as it waits for the gateway. It receives the calibration already
// narrowed to the requested flavour.
AppResult<Plan> ai_plan(App& app, AppState& state, const PlanInputs& in, const GeneratePlanReq& req,
                        const CalibrationState& calibration) {
  planning::PlanContext context = planning::plan_context(in.machine, stock::roast_info(in.bean.info, in.bean.lot), req.flavor,
                                     calibration, in.history, req.batch_g);
  context.lot = planning::lot_context(in.bean);
  context.revise = in.revise;
  const ai::Setup setup = TRY(ai_setup(state));
  const ai::Task task{"plan", req.request_id, ai::plan_messages(context), kPlanTokens};
  auto checked = TRY(ai::request_json<Plan>(app, state, setup, task, ai::parse_plan));
  // Set after parsing, so the source and the model name come from the call itself and not from
  // anything the reply says about them.
  checked.value.source = "ai";
  checked.value.model = checked.model;
  return std::move(checked.value);
}

void send_done(App& app, const std::string& request_id) {
  ai::emit_progress(ai::emit_of(app), request_id, "done", 0);
}

}  // namespace

// Joins up to two remarks, the revision first. Two calibration kinds set aside become one remark
// with their labels joined by "、"; with no revision and nothing set aside the note is an empty
// string.
std::string plan_note(const std::optional<std::string>& revision, const std::vector<CalKind>& set_aside) {
  std::vector<std::string> notes;
  if (revision) notes.push_back(*revision);
  if (!set_aside.empty()) {
    std::vector<std::string_view> labels;
    // Keeps views only, so the text behind kind_label must outlive this loop.
    for (CalKind kind : set_aside) labels.push_back(planning::kind_label(kind));
    notes.push_back(fmt::format("目标风味变了，{}交给方案重新计算", fmt::join(labels, "、")));
  }
  return fmt::format("{}", fmt::join(notes, "；"));
}

AppResult<PlanRecord> generate_plan(App& app, AppState& state, const GeneratePlanReq& req) {
  // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
  if (!(req.batch_g >= kMinBatchG && req.batch_g <= kMaxBatchG))
    return err_of(AppError::invalid("批量要在 50 g 到 30 kg 之间"));

  // The lambda limits the lock to the reading; it is released before any plan is made.
  const PlanInputs in = TRY([&] {
    auto db = state.db.lock();
    return read_inputs(*db, req);
  }());

  const CalibrationState working = planning::working_state(in.bean.calibration, in.machine_offsets);

  Plan made;
  // Any mode other than "rules" takes the AI path.
  if (req.mode == "rules") {
    made = rules_plan(in, req);
  } else {
    made = TRY(ai_plan(app, state, in, req, working.for_flavor(req.flavor.style).state));
  }

  Plan base_plan = std::move(made);
  // Filled in before calibration, so the stored base plan and the calibrated one start from the
  // same operations.
  in.machine.fill_drum(base_plan.ops);
  planning::CalibratedPlan calibrated = planning::calibrated_plan(base_plan, working, req.flavor.style, in.machine);
  const std::string note = plan_note(in.revision_note, calibrated.set_aside);

  PlanRecord stored = TRY([&] {
    auto db = state.db.lock();
    return plans::insert_plan(*db, req.bean_id, req.flavor, req.batch_g, base_plan, calibrated.plan, note);
  }());
  // Sent only after the plan is stored, and in both modes. An earlier failure returns without it.
  send_done(app, req.request_id);
  return stored;
}

AppResult<PlanRecord> get_plan(AppState& state, const std::string& id) { return plans::get_plan(*state.db.lock(), id); }

AppResult<PlanRecord> save_plan(AppState& state, const std::string& id, Plan plan) {
  // Normalising comes first so that validation judges the plan in the form that will be saved.
  plan.normalize();
  if (auto problems = plan.validate(); !problems.empty())
    return err_of(AppError::invalid(fmt::format("{}", fmt::join(problems, kProblemSeparator))));

  // Held to the end, so the note that is checked belongs to the row that is updated.
  auto db = state.db.lock();
  auto profile = TRY(machine(*db));
  profile.fill_drum(plan.ops);
  auto stored = TRY(plans::get_plan(*db, id));
  std::optional<std::string> note;
  // The mark is passed only when the stored note lacks it; for a plan edited before, no note is
  // passed, so repeated saves do not pile up marks.
  if (stored.note.find(kHandEdited) == std::string::npos) note = std::string(kHandEdited);
  return plans::update_plan(*db, id, plan, note);
}

}  // namespace zuvod::commands

namespace zuvod::json {

template <>
struct Record<commands::GeneratePlanReq> {
  static constexpr std::string_view name = "GeneratePlanReq";
  // Only "revise" is marked optional, so a request for a fresh plan may leave it out.
  static constexpr auto fields = std::make_tuple(
      field("bean_id", &commands::GeneratePlanReq::bean_id), field("flavor", &commands::GeneratePlanReq::flavor),
      field("batch_g", &commands::GeneratePlanReq::batch_g), field("mode", &commands::GeneratePlanReq::mode),
      field("request_id", &commands::GeneratePlanReq::request_id),
      field("revise", &commands::GeneratePlanReq::revise, Need::Optional));
};

}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::commands::GeneratePlanReq);
