#include "app/idle_release.h"

#include <memory>
#include <utility>

#include "platform/memory.h"

namespace zuvod {

bool IdleRelease::invoke(shell::Call& call) {
  auto respond = std::make_shared<shell::Responder>(std::move(call.respond));
  running_.fetch_add(1);
  call.respond = [this, respond](shell::Answer answer) {
    (*respond)(std::move(answer));
    answered();
  };
  if (inner_.invoke(call)) return true;
  // Unknown: the call goes back as it came.
  running_.fetch_sub(1);
  call.respond = std::move(*respond);
  return false;
}

void IdleRelease::answered() {
  last_answer_.store(Clock::now().time_since_epoch().count());
  running_.fetch_sub(1);
  if (armed_.exchange(true)) return;
  app_.tasks().post_after(quiet_, [this] { check(); });
}

void IdleRelease::check() {
  const auto since = Clock::now() - Clock::time_point(Clock::duration(last_answer_.load()));
  if (running_.load() > 0 || since < quiet_) {
    // A call came or is still running: look again a full quiet span after the last answer.
    const auto wait = running_.load() > 0 ? quiet_ : quiet_ - since;
    app_.tasks().post_after(wait, [this] { check(); });
    return;
  }
  armed_.store(false);
  release();
  // An answer between the check and the disarm found the timer still armed: look once more.
  if (Clock::now() - Clock::time_point(Clock::duration(last_answer_.load())) < quiet_ && !armed_.exchange(true))
    app_.tasks().post_after(quiet_, [this] { check(); });
}

void IdleRelease::release() {
  if (auto* state = app_.state()) state->db.lock()->conn().release_cache();
  memory::give_back_free();
  releases_.fetch_add(1);
}

}  // namespace zuvod
