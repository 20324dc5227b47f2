#include "app/shell/keyless_answers.h"

namespace zuvod::shell {

bool KeylessAnswers::begin(int client_port, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (since_.size() >= most_ && !since_.contains(client_port)) return false;
  since_[client_port] = now;
  return true;
}

void KeylessAnswers::done(int client_port) {
  std::lock_guard lock(mutex_);
  since_.erase(client_port);
}

std::vector<int> KeylessAnswers::overdue(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  std::vector<int> ports;
  for (const auto& [port, since] : since_) {
    if (now - since > longest_) ports.push_back(port);
  }
  return ports;
}

}  // namespace zuvod::shell
