// A memory budget for SQLite's work on one thread.
//
// SQLite's own heap limits are process-wide: a limit low enough to stop one
// runaway statement would make the store's saves fail beside it. So the
// allocator SQLite uses is wrapped once, before SQLite starts, and a
// `MemoryBudget` in scope on a thread counts every byte SQLite takes and
// gives back on that thread; past the budget an allocation fails and the
// statement ends with SQLITE_NOMEM. Other threads, and this one outside the
// scope, go straight to the ordinary allocator.
//
// A block is counted as the heap holds it, not as SQLite asked for it: a
// compile that copies itself without end makes millions of blocks of a few
// dozen bytes, and counted by their payload alone they took a third more of
// the process than the budget said.
//
// Compiling a statement is where this matters most: nothing can interrupt
// it, and a few hundred bytes of SQL can make SQLite copy a subquery or an
// expression exponentially many times while it compiles.
#pragma once

#include <cstdint>

namespace zuvod::sqlite {

// Wraps SQLite's allocator. Safe to call more than once; false when SQLite
// had already started before the first call (the budget then counts nothing).
// `Connection::open` calls it before its first open.
bool install_memory_budget();

class MemoryBudget {
 public:
  explicit MemoryBudget(std::int64_t bytes);
  ~MemoryBudget();
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // True once an allocation was refused for want of budget.
  bool exhausted() const { return exhausted_; }
  // Bytes SQLite holds now that it took on this thread under this budget.
  std::int64_t used() const { return used_; }
  // The most it held at once.
  std::int64_t peak() const { return peak_; }

 private:
  friend struct BudgetedAllocator;
  std::int64_t limit_;
  std::int64_t used_ = 0;
  std::int64_t peak_ = 0;
  bool exhausted_ = false;
  MemoryBudget* outer_;
};

}  // namespace zuvod::sqlite
