// Giving back the memory of work spread over threads. Each thread allocates from a pool of its
// own, and after the first large buffer it frees the allocator raises its limits for returning
// memory to the system: the freed buffers of every thread then stay resident for good.
#pragma once

namespace vantorel {

// Declared first in a function that spreads work over threads. The first one in the process
// fixes the allocator's limits (a buffer from 256 KiB is mapped on its own and unmapped when
// freed; a pool gives back its free end once that passes 128 KiB); when the function ends, after
// every other local of it is gone, what is free in every pool goes back to the system.
class ReturnFreedMemory {
 public:
  ReturnFreedMemory();
  ~ReturnFreedMemory();
  ReturnFreedMemory(const ReturnFreedMemory&) = delete;
  ReturnFreedMemory& operator=(const ReturnFreedMemory&) = delete;
};

}  // namespace vantorel
