/*
 * Builds and destroys the shared state here, where Engine is a complete type.
 */
#include "app/state.h"

#include <utility>

#include "app/engine.h"

namespace zuvod::commands {

// `queries` takes the file from the `db` parameter before the next initializer moves it.
AppState::AppState(std::string data_dir, Db db, Engine engine, awake::KeepAwake awake)
    : engine_home_(std::make_unique<Locked<Engine>>(std::move(engine))),
      data_dir(std::move(data_dir)),
      queries(db.file()),
      db(std::move(db)),
      engine(*engine_home_),
      awake(std::move(awake)) {}

AppState::~AppState() = default;

}  // namespace zuvod::commands
