// The application handle: what a command, a background task or a shell
// handler reaches the shell, the task pool and the shared state through.
// It needs neither the engine nor the devices.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "app/shell/host.h"
#include "app/state.h"
#include "app/tasks.h"

namespace zuvod {

namespace cloud {
class Cloud;
}
// The dialog and update subjects include this header, so App knows their
// state by name only and each subject makes its own.
namespace data {
class DialogFacility;
std::shared_ptr<DialogFacility> make_dialog_facility();
}  // namespace data
namespace updates {
class Updates;
std::shared_ptr<Updates> make_updates();
}  // namespace updates
namespace sync {
class Shared;
std::shared_ptr<Shared> make_shared_state();
}  // namespace sync

// The roast-keeping steps that the engine loop and quitting call. They
// belong to the roasting commands, which start-up plugs in
// (commands::keep_roasts); a step left empty is skipped.
struct RoastKeeping {
  // Stores the engine's checkpoint while roasting; never fails its caller.
  std::function<void(commands::AppState&)> write_checkpoint;
  // Saves a roast the simulator dropped by itself: the new roast's id, none
  // when there was nothing to save, or the error.
  std::function<AppResult<std::optional<std::string>>(commands::AppState&)> save_finished;
};

class App {
 public:
  App(shell::EventSink& events, shell::ExitRequester& exit, tasks::TaskPool& pool)
      : events_(events), exit_(exit), pool_(pool) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Sends an event to every page; a failure to emit is ignored.
  void emit(std::string_view event, std::string payload_json);
  // Asks the shell to leave its loop and exit with `code`; returns at once.
  void request_exit(int code);
  tasks::TaskPool& tasks() { return pool_; }

  // The published state; null until setup published it.
  commands::AppState* state() const { return state_.load(std::memory_order_acquire); }
  // Publishes the state once; a second state is dropped (false).
  bool publish(std::unique_ptr<commands::AppState> state);

  // True while the phase is preheat or roasting, written only by the engine
  // loop; other background work stays out of a roast's way while it is set.
  std::atomic<bool> roast_active{false};

  RoastKeeping keeping;

  // The file dialogs: scripted, the window's, or refused when headless.
  const std::shared_ptr<data::DialogFacility> dialogs = data::make_dialog_facility();
  // The update state and the update waiting for install; off until start-up
  // opens the build's update channel.
  const std::shared_ptr<updates::Updates> updates = updates::make_updates();
  // The cloud account state (app/cloud/cloud.h), filled once at setup by
  // cloud::init; empty until then.
  std::atomic<std::shared_ptr<cloud::Cloud>> cloud;

  // What the background sync shares with the commands (app/sync/shared.h).
  const std::shared_ptr<sync::Shared> sync = sync::make_shared_state();

 private:
  shell::EventSink& events_;
  shell::ExitRequester& exit_;
  tasks::TaskPool& pool_;
  std::mutex publish_mutex_;
  std::unique_ptr<commands::AppState> owned_;
  std::atomic<commands::AppState*> state_{nullptr};
};

}  // namespace zuvod
