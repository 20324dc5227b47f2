// Start-up: the one place below main that knows both the application and
// the commands, so that the application itself never includes a command.
#pragma once

#include <filesystem>
#include <iosfwd>

#include "app/app.h"
#include "app/life.h"
#include "core/result.h"

namespace zuvod::startup {

struct Options {
  std::filesystem::path data_dir;
  life::LoopEnv loop{};
  // Where the side lines of start-up go.
  std::ostream* log = nullptr;
};

// Opens the store in the data folder, builds the engine from the stored
// machine profile, recovers a roast the last run left behind (a failure is
// printed and start-up goes on), makes sure "device_id" holds this
// installation's id, plugs the roast keeping into the app, publishes the
// state and starts the engine loop. Fails when the folder, the store or the
// stored profile cannot be read.
Status setup(App& app, const Options& options);

}  // namespace zuvod::startup
