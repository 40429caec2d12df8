// Giving back the memory of work spread over threads. Each thread allocates from a pool of its
// own; once the allocator has freed one large buffer that it had mapped on its own, it raises its
// limit for giving a pool's free end back to the system to twice that buffer's size, and the
// freed buffers of every thread then stay resident for good (trimming reaches the end of the main
// pool only).
#pragma once

namespace vantorel {

// Declared first in a function that spreads work over threads. The first one in the process fixes
// the allocator's limits: buffers up to 32 MiB come from the pools (reused, not mapped and unmapped
// one by one), and a pool gives back its free end as soon as that passes 128 KiB. When the
// function ends, after every other local of it is gone, what is free inside the pools goes back
// too.
class ReturnFreedMemory {
 public:
  ReturnFreedMemory();
  ~ReturnFreedMemory();
  ReturnFreedMemory(const ReturnFreedMemory&) = delete;
  ReturnFreedMemory& operator=(const ReturnFreedMemory&) = delete;
};

}  // namespace vantorel
