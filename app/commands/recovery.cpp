#include "app/commands/recovery.h"

#include <chrono>
#include <cmath>
#include <iostream>
#include <string_view>

#include <fmt/format.h>

#include "app/commands/roast_store.h"
#include "core/summary.h"

namespace zuvod::commands {

namespace {

// A roast that ran less than this is not worth keeping.
constexpr double kKeepFromT = 30;

// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z: the instants a created_at
// text can name.
constexpr double kFirstInstant = -62135596800.0;
constexpr double kLastInstant = 253402300799.0;

// What an interrupted roast cannot have: nothing about its end is known.
Summary interrupted_summary(const Checkpoint& cp) {
  Summary s = summary::summarize(cp.session.samples, cp.session.events, cp.ctx.plan);
  s.dev_time.reset();
  s.dtr.reset();
  s.ror_at_drop.reset();
  s.et_at_drop.reset();
  std::erase_if(s.deltas, [](const Delta& d) {
    return d.key == "dtr" || d.key == "dev_t" || d.key == "drop_t" || d.key == "drop_bt";
  });
  std::erase_if(s.flags, [](const Flag& f) { return f.kind == "low_end_ror"; });
  s.interrupted = true;
  return s;
}

// The checkpoint's time as a created_at text; now when it names no
// calendar instant.
std::string created_at_of(double saved_at) {
  if (!std::isfinite(saved_at) || saved_at < kFirstInstant || saved_at > kLastInstant) return db::now();
  const auto whole = static_cast<std::int64_t>(std::trunc(saved_at));
  return db::rfc3339(std::chrono::system_clock::time_point(std::chrono::seconds(whole)));
}

AppResult<RoastRecord> interrupted_record(const Checkpoint& cp) {
  RoastRecord r;
  r.id = db::new_id();
  r.bean_id = cp.ctx.bean_id;
  r.plan_id = cp.ctx.plan_id;
  r.created_at = created_at_of(cp.saved_at);
  r.batch_g = cp.ctx.batch_g;
  r.flavor = cp.ctx.flavor;
  r.plan = cp.ctx.plan;
  r.device = cp.device_name;
  TRY(roast_parts(cp.session, interrupted_summary(cp), r));
  return r;
}

double wall_now() {
  return engine::unix_seconds(std::chrono::system_clock::now());
}

}  // namespace

std::optional<CheckpointCapture> capture_checkpoint(AppState& state) {
  auto engine = state.engine.lock();
  auto cp = engine->checkpoint();
  if (!cp) return std::nullopt;
  return CheckpointCapture{std::move(*cp), engine->generation, engine->generation->current()};
}

bool store_checkpoint(AppState& state, const CheckpointCapture& capture) {
  auto db = state.db.lock();
  // Whoever ends the roast moves the generation on before it takes the
  // store to clear the checkpoint, so under this lock a stale capture is
  // always seen as such.
  if (capture.generation->current() != capture.taken_in) return false;
  if (auto written = db->put_json("checkpoint", capture.checkpoint); !written) {
    std::cerr << fmt::format("checkpoint not written: {}\n", written.error().display()) << std::flush;
    return false;
  }
  return true;
}

void clear_checkpoint(AppState& state) {
  auto db = state.db.lock();
  if (auto cleared = db->delete_setting("checkpoint"); !cleared)
    std::cerr << fmt::format("checkpoint not cleared: {}\n", cleared.error().display()) << std::flush;
}

void write_checkpoint(AppState& state) {
  auto capture = capture_checkpoint(state);
  const bool dropped = capture && capture->checkpoint.session.phase == SessionPhase::done;
  const bool written = capture && store_checkpoint(state, *capture);
  // A dropped roast changes no more, so once its checkpoint is in nothing
  // needs to write it again; until then the engine loop asks again.
  state.drop_unkept.store(dropped && !written, std::memory_order_relaxed);
}

AppResult<std::optional<Recovery>> recover(AppState& state) { return recover(state, wall_now()); }

AppResult<std::optional<Recovery>> recover(AppState& state, double now) {
  std::optional<std::string> text;
  {
    auto db = state.db.lock();
    text = TRY(db->get_setting("checkpoint"));
  }
  if (!text) return std::optional<Recovery>{};

  auto read = json::from_text<Checkpoint>(*text);
  if (!read) {
    // It can never be taken up; keeping it would only fail every start.
    clear_checkpoint(state);
    return err_of(AppError::json(std::move(read).error()));
  }

  Result<double, Checkpoint> resumed = [&] {
    auto engine = state.engine.lock();
    return engine->resume(std::move(read).value(), now);
  }();
  if (resumed) {
    auto engine = state.engine.lock();
    const auto notice = engine->session.phase == SessionPhase::done
                            ? Recovery::dropped_at(engine->roast_time().value_or(0))
                            : Recovery::resumed_after(std::round(*resumed));
    engine->recovery = notice;
    return std::optional<Recovery>{notice};
  }

  const Checkpoint cp = std::move(resumed).error();
  const auto& samples = cp.session.samples;
  if (samples.empty() || samples.back().t < kKeepFromT) {
    clear_checkpoint(state);
    state.engine.lock()->recovery.reset();
    return std::optional<Recovery>{};
  }

  auto record = TRY(interrupted_record(cp));
  TRY(store_roast(state, record));
  const auto notice = Recovery::saved_as(record.id, record.number, samples.back().t);
  state.engine.lock()->recovery = notice;
  return std::optional<Recovery>{notice};
}

}  // namespace zuvod::commands
