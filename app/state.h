// The one shared application state that every command, the engine loop and
// the shell handlers reach: the data folder, the store, the engine, the
// keep-awake holder and the quitting flag.
//
// Lock rule: the engine lock and the store lock are never held together,
// and nothing is held across an emit, a sleep or a network wait. Whoever
// needs both copies what it needs under one lock, releases it, then takes
// the other. Debug and sanitizer builds abort when it is broken.
//
// The engine is only named here; code that uses it includes app/engine.h.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/awake.h"
#include "app/store/advisor_query.h"
#include "app/store/db.h"
#include "app/locked.h"
#include "platform/hold.h"

namespace zuvod {

class Engine;

namespace lock_rule {
template <>
inline constexpr Slot slot_of<Engine> = Slot::engine;
template <>
inline constexpr Slot slot_of<Db> = Slot::store;
}  // namespace lock_rule

}  // namespace zuvod

namespace zuvod::commands {

struct AppState {
  AppState(std::string data_dir, Db db, Engine engine, awake::KeepAwake awake);
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

 private:
  // On the heap so that this header needs no engine; `engine` names it.
  std::unique_ptr<Locked<Engine>> engine_home_;

 public:
  const std::string data_dir;  // the application-data folder as text
  // The advisor's read-only queries: a connection and mutex of their own,
  // so a slow question never holds the database lock.
  advisor::QuerySandbox queries;
  Locked<Db> db;
  Locked<Engine>& engine;
  Locked<awake::KeepAwake> awake;  // off at start
  std::atomic<bool> quitting{false};
  // A dropped roast whose save was refused is not yet checkpointed either
  // (the store could not write it): the engine loop has it written again.
  std::atomic<bool> drop_unkept{false};
  // This instance's holds on the data folder and the program's folder, kept
  // while it runs, so another instance never removes work in progress.
  std::vector<hold::Held> holds;
};

}  // namespace zuvod::commands
