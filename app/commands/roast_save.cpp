// Saving the engine's finished roast as a stored roast record.
#include <utility>

#include "app/commands/recovery.h"
#include "app/commands/roast.h"
#include "app/commands/roast_store.h"
#include "app/store/roast_records.h"
#include "core/summary.h"

namespace zuvod::commands {

namespace {

// The finished roast as it will be stored, copied under the engine lock.
AppResult<RoastRecord> finished_record(const Engine& engine, std::string id) {
  RoastRecord r;
  r.id = std::move(id);
  r.bean_id = engine.ctx.bean_id;
  r.plan_id = engine.ctx.plan_id;
  r.created_at = db::now();
  r.batch_g = engine.ctx.batch_g;
  r.flavor = engine.ctx.flavor;
  r.plan = engine.ctx.plan;
  r.device = engine.device_info().name;
  const Summary summary = summary::summarize(engine.session.samples, engine.session.events, engine.ctx.plan);
  TRY(roast_parts(engine.session, summary, r));
  return r;
}

// Gives the claim back so that the roast can be saved again, unless the
// engine has moved on to another roast meanwhile.
void release_claim(AppState& state, const std::string& id) {
  auto engine = state.engine.lock();
  if (engine->saved_roast_id == id) engine->saved_roast_id.reset();
}

}  // namespace

AppResult<std::optional<std::string>> save_finished(AppState& state) {
  RoastRecord record;
  {
    auto engine = state.engine.lock();
    if (engine->session.phase != SessionPhase::done) return std::optional<std::string>{};
    if (engine->saved_roast_id) return std::optional<std::string>{*engine->saved_roast_id};
    std::string id = db::new_id();
    auto built = TRY(finished_record(*engine, id));
    // Claimed before anything is written: a second caller answers this id.
    engine->saved_roast_id = id;
    // Checkpoints taken before this moment are stale from now on.
    engine->generation->advance();
    record = std::move(built);
  }

  if (auto stored = store_roast(state, record); !stored) {
    release_claim(state, record.id);
    // The store keeps the roast as it stood while it runs; now it keeps the
    // dropped roast, so that a restart brings back the drop and every
    // sample instead of the roast still roasting.
    write_checkpoint(state);
    return err_of(std::move(stored).error());
  }
  return std::optional<std::string>{record.id};
}

}  // namespace zuvod::commands
