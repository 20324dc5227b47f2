// The live-roast command bodies. Saving a finished roast is in
// roast_save.cpp, the checkpoint and recovery in recovery.cpp.
#include "app/commands/roast.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/commands/prefs.h"
#include "app/commands/recovery.h"
#include "app/devices/machine.h"
#include "app/store/bean_records.h"
#include "app/store/stock_records.h"
#include "app/store/beans.h"
#include "app/store/plans.h"
#include "core/result.h"

namespace zuvod::commands {

namespace {

// The largest batch a plan may be made for.
constexpr double kMaxBatchG = 30000;

constexpr double kSame = 1e-9;

// Density and moisture of the bean for this roast: its current lot's where
// the lot records them, else the bean's own.
void take_bean_facts(RoastContext& ctx, const Bean& bean) {
  const BeanInfo facts = stock::roast_info(bean.info, bean.lot);
  ctx.density = facts.density;
  ctx.moisture = facts.moisture;
}

AppResult<RoastContext> context_of_plan(const Db& db, const std::string& plan_id) {
  auto plan = TRY(plans::get_plan(db, plan_id));
  auto bean = TRY(beans::get_bean(db, plan.bean_id));
  RoastContext ctx;
  ctx.bean_id = plan.bean_id;
  ctx.plan_id = plan.id;
  ctx.plan = plan.plan;
  ctx.batch_g = plan.batch_g;
  ctx.flavor = plan.flavor;
  take_bean_facts(ctx, bean);
  return ctx;
}

AppResult<RoastContext> context_of_bean(const Db& db, const std::optional<std::string>& bean_id,
                                        std::optional<double> batch_g, double default_batch_g) {
  RoastContext ctx;
  if (bean_id) {
    auto bean = TRY(beans::get_bean(db, *bean_id));
    ctx.bean_id = *bean_id;
    take_bean_facts(ctx, bean);
  }
  ctx.batch_g = batch_g.value_or(default_batch_g);
  return ctx;
}

AppResult<RoastContext> preheat_context(AppState& state, const std::optional<std::string>& plan_id,
                                        const std::optional<std::string>& bean_id, std::optional<double> batch_g) {
  auto db = state.db.lock();
  auto profile = TRY(machine(*db));
  if (plan_id) return context_of_plan(*db, *plan_id);
  return context_of_bean(*db, bean_id, batch_g, profile.default_batch_g);
}

AppError device_error(std::string_view message) { return AppError::device(std::string(message)); }

bool can_unmark(EventKind kind) {
  return kind == EventKind::turning_point || kind == EventKind::yellow || kind == EventKind::first_crack ||
         kind == EventKind::second_crack;
}

double allowed_speed(double speed) {
  for (double s : {1.0, 2.0, 4.0, 8.0, 16.0})
    if (speed == s) return speed;
  return 1;
}

// The drum speed asked for, fitted to the machine's range; none when it is
// not a number. A max that is not a usable bound (a disabled setting may
// carry one) limits nothing above.
std::optional<double> fitted_drum(std::optional<double> drum, double max) {
  if (!drum || !std::isfinite(*drum)) return std::nullopt;
  const double upper = std::isfinite(max) && max >= 0 ? max : std::numeric_limits<double>::infinity();
  return std::clamp(*drum, 0.0, upper);
}

}  // namespace

AppResult<Snapshot> roast_preheat(AppState& state, std::optional<std::string> plan_id,
                                  std::optional<std::string> bean_id, std::optional<double> batch_g) {
  auto ctx = TRY(preheat_context(state, plan_id, bean_id, batch_g));
  // A batch of no weight (or of more than any plan allows) would be stored
  // with the roast and make every later yield check fail, so it stops here,
  // before the drum heats.
  if (!(ctx.batch_g > 0 && ctx.batch_g <= kMaxBatchG)) return err_of(AppError::invalid("批量要大于 0 g，且不超过 30 kg"));
  Snapshot snapshot;
  {
    auto engine = state.engine.lock();
    if (auto started = engine->preheat(std::move(ctx)); !started)
      return err_of(device_error(started.error()));
    snapshot = engine->snapshot();
  }
  clear_checkpoint(state);
  return snapshot;
}

AppResult<Snapshot> roast_charge(AppState& state) {
  Snapshot snapshot;
  {
    auto engine = state.engine.lock();
    if (auto charged = engine->charge(); !charged) return err_of(device_error(charged.error()));
    snapshot = engine->snapshot();
  }
  write_checkpoint(state);
  return snapshot;
}

AppResult<Snapshot> roast_mark(AppState& state, EventKind kind) {
  Snapshot snapshot;
  {
    auto engine = state.engine.lock();
    if (auto marked = engine->session.mark(kind); !marked) return err_of(device_error(marked.error()));
    snapshot = engine->snapshot();
  }
  write_checkpoint(state);
  return snapshot;
}

Snapshot roast_unmark(AppState& state, EventKind kind) {
  Snapshot snapshot;
  {
    auto engine = state.engine.lock();
    if (can_unmark(kind)) std::erase_if(engine->session.events, [kind](const RoastEvent& e) { return e.kind == kind; });
    snapshot = engine->snapshot();
  }
  write_checkpoint(state);
  return snapshot;
}

void roast_controls(AppState& state, double power, double airflow) {
  auto engine = state.engine.lock();
  Session& session = engine->session;
  power = std::clamp(power, 0.0, 100.0);
  airflow = std::clamp(airflow, 0.0, 100.0);
  const bool changed = std::abs(power - session.power) > kSame || std::abs(airflow - session.airflow) > kSame;
  session.power = power;
  session.airflow = airflow;
  // Only recorded while roasting; the session decides that.
  if (changed) session.record_control("manual");
  engine->device->set_controls(session.power, session.airflow);
}

void roast_drum(AppState& state, std::optional<double> drum) {
  auto engine = state.engine.lock();
  Session& session = engine->session;
  const auto value = fitted_drum(drum, engine->machine.drum.max);
  if (value) {
    if (session.drum && *session.drum == *value) return;
    session.drum = value;
  } else {
    if (!session.drum) return;
    session.drum.reset();
  }
  session.record_control("manual");
}

Snapshot roast_options(AppState& state, double speed, bool auto_follow, bool auto_mark) {
  auto engine = state.engine.lock();
  engine->speed = allowed_speed(speed);
  const bool sim = engine->is_sim();
  engine->auto_follow = auto_follow && sim;
  engine->auto_mark = auto_mark && sim;
  return engine->snapshot();
}

AppResult<std::optional<std::string>> roast_drop(App& app, AppState& state) {
  {
    auto engine = state.engine.lock();
    // A dropped roast whose save failed is still waiting to be stored.
    if (!engine->holds_unstored_drop()) {
      if (auto dropped = engine->session.drop_beans(); !dropped) return err_of(device_error(dropped.error()));
      engine->device->on_drop();
    }
  }
  auto saved = TRY(save_finished(state));
  if (saved) app.emit("roast://saved", json::Ordered(*saved).dump());
  return saved;
}

Snapshot roast_abort(AppState& state) {
  Snapshot snapshot;
  {
    auto engine = state.engine.lock();
    engine->abort();
    snapshot = engine->snapshot();
  }
  clear_checkpoint(state);
  return snapshot;
}

Snapshot roast_snapshot(AppState& state) { return state.engine.lock()->snapshot(); }

Snapshot dismiss_recovery(AppState& state) {
  auto engine = state.engine.lock();
  engine->recovery.reset();
  return engine->snapshot();
}

void keep_roasts(App& app) {
  if (!app.keeping.write_checkpoint) app.keeping.write_checkpoint = write_checkpoint;
  if (!app.keeping.save_finished)
    app.keeping.save_finished = [](AppState& state) { return save_finished(state); };
}

}  // namespace zuvod::commands
