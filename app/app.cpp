#include "app/app.h"

#include <utility>

namespace zuvod {

void App::emit(std::string_view event, std::string payload_json) {
  try {
    events_.emit(event, std::move(payload_json));
  } catch (...) {
    // A page that cannot be reached misses this event; the next one goes out as usual.
  }
}

void App::request_exit(int code) { exit_.request_exit(code); }

bool App::publish(std::unique_ptr<commands::AppState> state) {
  std::lock_guard<std::mutex> lock(publish_mutex_);
  if (owned_ || !state) return false;
  owned_ = std::move(state);
  state_.store(owned_.get(), std::memory_order_release);
  return true;
}

}  // namespace zuvod
