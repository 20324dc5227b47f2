/*
 * A mutex-guarded count: begin takes a place or refuses without waiting, done frees one.
 */
#include "app/shell/keyless_answers.h"

namespace zuvod::shell {

bool KeylessAnswers::begin() {
  std::lock_guard lock(mutex_);
  if (going_ >= most_) return false;
  ++going_;
  return true;
}

void KeylessAnswers::done() {
  std::lock_guard lock(mutex_);
  if (going_ > 0) --going_;
}

}  // namespace zuvod::shell
