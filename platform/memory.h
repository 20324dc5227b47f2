// How the process's allocator treats large buffers, and giving freed memory
// back to the system.
#pragma once

namespace zuvod::memory {

// Keeps buffers of up to tens of megabytes (a reply listing thousands of
// roasts, the rows behind it) in the heap rather than in mappings of their
// own: left to itself the allocator maps each such buffer afresh and unmaps
// it when freed, and touching those fresh pages costs more than the work
// that fills them. Freed heap beyond a few megabytes goes back to the system
// as it is freed, and threads share two arenas. Call once, first thing in
// the process.
void keep_large_buffers();

// Hands the freed memory of every arena back to the system; for a quiet
// moment after heavy work (it walks every arena's free lists).
void give_back_free();

}  // namespace zuvod::memory
