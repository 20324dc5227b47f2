#include "app/platform/memory.h"

#include <malloc.h>

namespace zuvod::memory {

namespace {
// Above the largest reply we write (~16 MB for 10,000 history rows), with room.
constexpr int kMapAbove = 64 << 20;
// Up to this much freed heap stays with the process between calls.
constexpr int kKeepFreed = 128 << 20;
}  // namespace

void keep_large_buffers() {
  // A refused setting leaves the allocator's default: slower, never wrong.
  (void)mallopt(M_MMAP_THRESHOLD, kMapAbove);
  (void)mallopt(M_TRIM_THRESHOLD, kKeepFreed);
}

}  // namespace zuvod::memory
