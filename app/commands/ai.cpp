/*
 * Holds the commands that talk to the AI directly: a connection test, a quiet warm-up for
 * completions, and the calibration of a finished roast. They copy what they need out of the
 * database under a short lock, release it, and only then use the network. Calibration takes the
 * lock a second time to store its proposal, and therefore checks again that nothing was adopted
 * meanwhile. The time of the last warm-up is the one piece of state kept in memory here.
 */
#include "app/commands/ai.h"

#include <fmt/format.h>

#include <mutex>

#include "app/ai/gateway.h"
#include "app/ai_tasks/calibration.h"
#include "app/planning/calibration_context.h"
#include "app/planning/history.h"
#include "app/commands/info.h"
#include "app/commands/prefs.h"
#include "app/commands/prefs_ai.h"
#include "app/devices/machine.h"
#include "app/state.h"
#include "app/store/beans.h"
#include "app/store/history.h"
#include "app/store/roasts.h"
#include "core/unitext.h"

namespace zuvod::json {

template <>
struct Record<commands::PingReply> {
  using P = commands::PingReply;
  static constexpr std::string_view name = "PingReply";
  static constexpr auto fields = std::make_tuple(field("ok", &P::ok), field("ms", &P::ms),
                                                 field("reply", &P::reply), field("model", &P::model));
};

}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::commands::PingReply)

namespace zuvod::commands {

namespace {

constexpr std::string_view kPingQuestion = "只回复两个字：在线";
constexpr std::uint32_t kPingTokens = 2000;
constexpr std::size_t kPingReplyChars = 80;
constexpr std::uint32_t kCalibrationTokens = 16000;
constexpr std::int64_t kEarlierRoasts = 20;
constexpr std::int64_t kHistoryRoasts = 5;
constexpr auto kWarmInterval = std::chrono::seconds(20);
constexpr auto kWarmTimeout = std::chrono::seconds(8);

// The instant of the last warm-up probe, for the whole process.
struct LastWarm {
  std::mutex mutex;
  std::optional<std::chrono::steady_clock::time_point> at;
};

// The static is created on first use, and the language guarantees that this happens once even when
// threads arrive together.
LastWarm& last_warm() {
  static LastWarm last;
  return last;
}

// Takes the slot for a probe unless one went out less than 20 s ago.
bool take_warm_slot() {
  LastWarm& last = last_warm();
  std::lock_guard<std::mutex> lock(last.mutex);
  const auto now = std::chrono::steady_clock::now();
  // With a probe at 100 s, a call at 119 s is refused and one at 120 s is let through.
  if (last.at && (now < *last.at || now - *last.at < kWarmInterval)) return false;
  // The slot is used up before the probe is sent, so a failing gateway is not tried more often
  // than a working one.
  last.at = now;
  return true;
}

AppError already_adopted() { return AppError::invalid("这一锅的校准已经采纳过了"); }

// What the calibration task gathers under the store lock.
struct CalibrationInputs {
  json::Value context;
  Plan plan;
  planning::RoastDeviations facts;
  DrumSetting drum;
  ai::Setup setup;
};

// Walks the bean's listed roasts, at most 20, and returns the first earlier one whose calibration
// was adopted. For roast 7, rows numbered 7 or higher are passed over and 6 is the first
// considered. A calibration that does not parse is skipped, and JSON null means none was found.
AppResult<json::Value> previous_adopted(const Db& db, const RoastRecord& roast) {
  auto rows = TRY(history::list_roasts(db, roast.bean_id, kEarlierRoasts));
  for (const RoastRow& row : rows) {
    if (row.number >= roast.number) continue;
    auto earlier = TRY(roasts::get_roast_head(db, row.id));
    if (!earlier.calibration) continue;
    auto proposal = json::from_value<CalProposal>(*earlier.calibration);
    if (!proposal || proposal->state != kAdopted) continue;
    return planning::previous_calibration(earlier.number, proposal->changes, earlier.summary, earlier.cupping);
  }
  return json::Value(nullptr);
}

// A missing or non-boolean flag counts as not interrupted; the type is tested first because
// get<bool> throws on another type.
bool interrupted(const json::Value& summary) {
  if (!summary.is_object()) return false;
  const auto found = summary.find("interrupted");
  return found != summary.end() && found->is_boolean() && found->get<bool>();
}

// Works on a database the caller has locked. The refusals come first, from cheap tests on the
// roast head, and the larger reads follow once the roast is known to qualify.
AppResult<CalibrationInputs> gather_calibration(const Db& db, const std::string& roast_id) {
  const MachineProfile profile = TRY(machine(db));
  const RoastRecord roast = TRY(roasts::get_roast_head(db, roast_id));
  if (calibration::is_adopted(roast.calibration)) return err_of(already_adopted());
  if (interrupted(roast.summary))
    return err_of(AppError::invalid("这一锅没有烘完（App 中途退出），不能用来校准。"));
  if (!roast.plan)
    return err_of(AppError::invalid("这一锅没有方案，AI 无法对照校准。可以手动添加校准项。"));
  json::Value after = planning::after_roast(roast.outcome, roast.batch_g);
  // Either cupping feedback or notes written after the roast are enough; without both there is no
  // tasting result to calibrate from.
  if (!roast.cupping && !(after.is_object() && after.contains("notes")))
    return err_of(AppError::invalid("先填杯测反馈，或者在「出豆后」写下这一锅的感受，再校准"));
  // Must stay ahead of the lines below, which dereference bean_id.
  if (!roast.bean_id) return err_of(AppError::invalid("这一锅没有关联豆子"));
  const Bean bean = TRY(beans::get_bean(db, *roast.bean_id));
  json::Value previous = TRY(previous_adopted(db, roast));
  CalibrationState state = bean.calibration;
  // The state starts as the bean's own calibration, but its machine offsets are replaced by those
  // read for the machine.
  state.machine_offsets = TRY(machine_offsets(db));
  std::vector<json::Value> history = TRY(planning::bean_history(db, *roast.bean_id, kHistoryRoasts));

  planning::CalibrationInput input;
  input.batch_g = roast.batch_g;
  input.history = std::move(history);
  input.controls_text = profile.controls_text();
  input.after_roast = std::move(after);
  input.previous_calibration = std::move(previous);
  input.bean = bean.info;
  input.plan = *roast.plan;
  input.summary = roast.summary;
  // Read once every check above has passed.
  input.controls = TRY(roasts::get_roast_controls(db, roast_id));
  input.cupping = roast.cupping;
  input.state = std::move(state);
  input.flavor = roast.flavor;

  CalibrationInputs out;
  out.context = planning::calibration_context(input);
  // Plan, facts and drum are kept beside the context because the reply is checked against them
  // after the lock is gone.
  out.plan = *roast.plan;
  out.facts = planning::roast_facts(roast.summary);
  out.drum = profile.drum;
  out.setup.settings = TRY(ai_settings(db));
  out.setup.language = prefs(db).language;
  return out;
}

// The check and the write share one hold of the lock, so an adoption cannot land between them and
// be overwritten.
AppStatus store_proposal(AppState& state, const std::string& roast_id, const CalProposal& proposal) {
  auto db = state.db.lock();
  // An adoption may have landed while the AI was writing.
  const RoastRecord roast = TRY(roasts::get_roast_head(*db, roast_id));
  if (calibration::is_adopted(roast.calibration)) return err_of(already_adopted());
  return calibration::store_proposal(*db, roast_id, proposal);
}

}  // namespace

// Gives callers their own copy of the settings and language, so they can run a long request
// without the lock.
AppResult<ai::Setup> ai_setup(AppState& state) {
  auto db = state.db.lock();
  ai::Setup setup;
  setup.settings = TRY(ai_settings(*db));
  setup.language = prefs(*db).language;
  return setup;
}

// Sends one short question through the same sending function as calibration. A failure comes back
// as an error, so a reply that arrives has ok set to true. The text is trimmed before it is cut to
// 80 characters, so leading blanks do not use up the limit.
AppResult<PingReply> test_ai(App& app, AppState& state) {
  const AiSettings settings = TRY(([&] { return ai_settings(*state.db.lock()); }()));
  const cloud::AiAccess access = TRY(cloud::ai_access(app, settings));
  const ai::Task task{"ping", std::nullopt, {{"user", std::string(kPingQuestion)}}, kPingTokens};
  const ai::StreamReply reply = TRY(ai::send_logged(app, state, access, access.model, task, task.messages));
  ai::log_reply(state, task.name, access.model, reply, std::nullopt);
  return PingReply{true, static_cast<std::int64_t>(reply.ms),
                   ai::first_chars(unitext::trim(reply.text), kPingReplyChars), access.model};
}

// Only unreadable settings are reported as an error. No access, no client or a failed probe all
// end in success, since the user did not ask for this request.
AppStatus ai_warm(App& app, AppState& state) {
  AiSettings settings;
  bool completion_on = false;
  {
    auto db = state.db.lock();
    settings = TRY(ai_settings(*db));
    completion_on = prefs(*db).ai_autocomplete;
  }
  // The preference is tested first, so a call with completion switched off does not take the slot.
  if (!completion_on || !take_warm_slot()) return {};
  // The gateway the next completion will use: the account's while someone
  // is signed in, whether or not this computer has a key of its own.
  auto access = cloud::ai_access(app, settings);
  if (!access) return {};
  auto client = ai::http();
  if (!client) return {};
  http::Request probe;
  probe.method = "GET";
  probe.url = ai::endpoint(access->base_url, "/health");
  probe.total_timeout = kWarmTimeout;
  (void)(*client)->send(probe);
  return {};
}

// The warm-up runs only after the key was cleared; a failed clearing returns before it.
AppStatus clear_api_key() {
  TRY(secrets::clear_api_key());
  secrets::warm_up();
  return {};
}

AppResult<CalProposal> calibration_job(App& app, AppState& state, const std::string& roast_id,
                                       const std::string& request_id) {
  // The lock is held only inside the lambda and is gone before the AI is contacted.
  const CalibrationInputs in = TRY(([&] { return gather_calibration(*state.db.lock(), roast_id); }()));
  const cloud::AiAccess access = TRY(cloud::ai_access(app, in.setup.settings));
  const ai::Task task{"calibration", request_id,
                      ai::in_language(ai::calib_messages(in.context), in.setup.language), kCalibrationTokens};
  const ai::Emit emit = ai::emit_of(app);
  ai::emit_progress(emit, request_id, "sending", 0);
  const ai::StreamReply reply = TRY(ai::send_logged(app, state, access, access.model, task, task.messages));
  ai::emit_progress(emit, request_id, "validating", unitext::char_count(reply.text));

  auto proposal = ai::parse_calibration(reply.text, in.plan, in.facts.dev_t, in.facts.drop_bt, in.drum);
  // Logged before the error is returned, so a rejected reply leaves its entry along with the
  // reason.
  ai::log_reply(state, task.name, access.model, reply,
                proposal ? std::nullopt : std::optional<std::string>(proposal.error().display()));
  if (!proposal) return err_of(std::move(proposal).error());
  // Model and time are filled in before storing, so the stored proposal and the returned one
  // agree.
  proposal->model = access.model;
  proposal->ms = static_cast<std::int64_t>(reply.ms);
  // If the roast was adopted while the AI was writing, this fails and "done" is not sent.
  TRY(store_proposal(state, roast_id, *proposal));
  ai::emit_progress(emit, request_id, "done", 0);
  return proposal;
}

}  // namespace zuvod::commands
