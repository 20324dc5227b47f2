// A bound on the temporary files SQLite writes for one thread's work.
//
// A sort, a DISTINCT set, a GROUP BY or a materialised subquery that does
// not fit the page cache goes to a temporary file, and SQLite sets no limit
// on how large those grow: within two seconds one question wrote well over
// a gigabyte. The memory budget (`sqlite_budget.h`) cannot see them, so the
// files are counted where they are written: a VFS of our own, a thin layer
// over the default one registered under its own name, which a connection
// uses only when it is opened with that name. Every other connection, and
// every file that is not temporary (the store, its WAL and shared memory),
// goes straight to the default VFS.
//
// As with the memory budget, a `TempFileBudget` in scope on a thread counts
// the bytes SQLite writes to temporary files on that thread; past the bound
// a write fails with SQLITE_FULL and the statement ends. Every byte written
// counts, a page written again included, so the bound holds for the space a
// question takes and for what it writes to the disk alike.
#pragma once

#include <cstdint>

namespace zuvod::sqlite {

// The name of the counting VFS, registered on first call (never as the
// default); nullptr when it could not be registered.
const char* counted_temp_vfs();

class TempFileBudget {
 public:
  explicit TempFileBudget(std::int64_t bytes);
  ~TempFileBudget();
  TempFileBudget(const TempFileBudget&) = delete;
  TempFileBudget& operator=(const TempFileBudget&) = delete;

  // True once a write was refused for want of budget.
  bool exhausted() const { return exhausted_; }
  // Bytes written to temporary files on this thread under this budget.
  std::int64_t written() const { return written_; }

 private:
  friend struct CountedTempFile;
  std::int64_t limit_;
  std::int64_t written_ = 0;
  bool exhausted_ = false;
  TempFileBudget* outer_;
};

}  // namespace zuvod::sqlite
