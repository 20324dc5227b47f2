#include "app/startup.h"

#include <iostream>

#include <fmt/format.h>

#include "app/secrets/secrets.h"
#include "app/cloud/cloud.h"
#include "app/commands/advisor_reports.h"
#include "app/commands/recovery.h"
#include "app/commands/roast.h"
#include "app/data/backup.h"
#include "app/engine.h"
#include "platform/data_dir.h"
#include "app/sync/sync.h"
#include "app/updates/install.h"
#include "app/updates/setup.h"
#include "app/updates/state.h"

namespace zuvod::startup {

Status setup(App& app, const Options& options) {
  std::ostream& log = options.log ? *options.log : std::cerr;
  const auto update_channel = app.updates->open();
  TRY(data_dir::create(options.data_dir));
  std::vector<hold::Held> holds;
  // Before the store opens: what a killed restore staged is removed first.
  if (auto held = data::hold_data_folder(options.data_dir))
    holds.push_back(std::move(held).value());
  else
    log << fmt::format("the data folder is not held: {}\n", held.error()) << std::flush;
  auto db = data::open_store(options.data_dir, log);
  if (!db) return err(fmt::format("cannot open the store: {}", db.error().display()));
  if (!holds.empty() && holds.front().alone())
    data::keep_newest_safety_copies(options.data_dir / data::kBackupFolder);
  if (auto held = updates::hold_program_folder(app))
    holds.push_back(std::move(held).value());
  else
    log << fmt::format("the program's folder is not held: {}\n", held.error()) << std::flush;
  auto machine = life::stored_machine(*db, log);
  if (!machine) return err(fmt::format("cannot read the machine profile: {}", machine.error().display()));

  // Not yet published: nothing else can reach the engine or the store.
  auto state = std::make_unique<commands::AppState>(options.data_dir.string(), std::move(db).value(),
                                                    Engine(std::move(machine).value()), awake::KeepAwake());
  state->holds = std::move(holds);
  // Start-up goes on whatever became of the last roast.
  if (auto recovered = commands::recover(*state); !recovered)
    log << fmt::format("could not recover the last roast: {}\n", recovered.error().display()) << std::flush;
  // The keychain is read only after the store lock is released.
  const std::string device_id = life::ensure_device_id(*state->db.lock(), log);
  TRY(cloud::init(app, device_id));
  commands::keep_roasts(app);
  if (!app.publish(std::move(state))) return err("the application state was already published");
  if (update_channel) updates::setup(app, *update_channel, options.data_dir);
  // The gateway key may take gcloud seconds to find: look ahead of the first AI request.
  secrets::warm_up();
  if (auto cloud = cloud::ready(app)) cloud->on_sign_in([&app] { sync::wake(app); });
  sync::run_sync(app);
  advisor::weekly_brief_job(app);
  life::run_engine_loop(app, options.loop);
  return {};
}

}  // namespace zuvod::startup
