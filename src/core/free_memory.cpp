#include "free_memory.h"

#include <malloc.h>

#include <mutex>

namespace vantorel {

namespace {
constexpr int kPoolBuffersUpTo = 32 << 20;  // the largest the allocator allows
constexpr int kReturnFreeEndFrom = 128 << 10;
}  // namespace

ReturnFreedMemory::ReturnFreedMemory() {
  static std::once_flag fixed;
  std::call_once(fixed, [] {
    // Setting a limit also stops the allocator from moving it.
    ::mallopt(M_MMAP_THRESHOLD, kPoolBuffersUpTo);
    ::mallopt(M_TRIM_THRESHOLD, kReturnFreeEndFrom);
  });
}

ReturnFreedMemory::~ReturnFreedMemory() { ::malloc_trim(0); }

}  // namespace vantorel
