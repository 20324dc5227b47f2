/*
 * A mutex guards both flags, so one of two racing takes wins; its caller must settle, or later
 * takes keep failing.
 */
#include "app/shell/origin_token.h"

#include "app/shell/origin_guard.h"

namespace zuvod::shell {

bool EntryToken::take(std::string_view given) {
  std::lock_guard lock(mutex_);
  if (spent_ || held_ || !origin_guard::same_secret(given, token_)) return false;
  held_ = true;
  return true;
}

void EntryToken::settle(bool delivered) {
  std::lock_guard lock(mutex_);
  held_ = false;
  spent_ = spent_ || delivered;
}

}  // namespace zuvod::shell
