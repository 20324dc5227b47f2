/*
 * Counts the engine and store marks each thread holds, so a forbidden pairing aborts before the
 * thread can wait on the second mutex.
 */
#include "app/locked.h"

#include <cstdio>
#include <cstdlib>

namespace zuvod::lock_rule {
namespace {

struct Held {
  int engine = 0;
  int store = 0;
};

thread_local Held held;

int& count_of(Slot slot) { return slot == Slot::engine ? held.engine : held.store; }

const char* name_of(Slot slot) { return slot == Slot::engine ? "engine" : "store"; }

}  // namespace

void taking(Slot slot) {
  if (slot == Slot::free) return;
  const Slot other = slot == Slot::engine ? Slot::store : Slot::engine;
  // With store at 1, taking engine aborts here; with store at 0, engine's count goes up by one.
  if (count_of(other) > 0) {
    std::fprintf(stderr, "lock rule broken: the %s lock is taken while this thread holds the %s lock\n",
                 name_of(slot), name_of(other));
    std::fflush(stderr);
    std::abort();
  }
  ++count_of(slot);
}

void released(Slot slot) {
  if (slot == Slot::free) return;
  // Must run on the thread that called taking, since the counts are thread-local.
  --count_of(slot);
}

}  // namespace zuvod::lock_rule
