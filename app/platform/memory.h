// How the process's allocator treats large buffers.
#pragma once

namespace zuvod::memory {

// Keeps buffers of up to tens of megabytes (a reply listing thousands of
// roasts, the rows behind it) in the heap, and keeps freed heap for the
// next call. Left to itself the allocator maps each such buffer afresh and
// returns it when freed; touching those fresh pages costs more than the
// work that fills them. Call once, first thing in the process.
void keep_large_buffers();

}  // namespace zuvod::memory
