#include "platform/memory.h"

#include <malloc.h>

namespace zuvod::memory {

namespace {
// Above the largest reply we write (~16 MB for 10,000 history rows), with room.
constexpr int kMapAbove = 64 << 20;
// Freed heap at an arena's top beyond this goes back as it is freed. A
// reply's buffer (~8 MB) stays for the next call; what a burst of calls
// leaves goes back.
constexpr int kKeepFreed = 8 << 20;
// Threads share two arenas rather than taking one each (up to eight per
// core): freed memory then lies in two heaps instead of one per thread that
// ever allocated, and the second arena's top, which trimming the heaps does
// not reach, is bounded by kKeepFreed.
constexpr int kArenas = 2;
}  // namespace

void keep_large_buffers() {
  // A refused setting leaves the allocator's default: slower or larger, never wrong.
  (void)mallopt(M_MMAP_THRESHOLD, kMapAbove);
  (void)mallopt(M_TRIM_THRESHOLD, kKeepFreed);
  (void)mallopt(M_ARENA_MAX, kArenas);
}

void give_back_free() { (void)malloc_trim(0); }

}  // namespace zuvod::memory
