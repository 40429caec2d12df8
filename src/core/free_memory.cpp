#include "free_memory.h"

#include <malloc.h>

#include <mutex>

namespace vantorel {

namespace {
constexpr int kOwnMappingFrom = 256 << 10;
constexpr int kReturnFreeEndFrom = 128 << 10;
}  // namespace

ReturnFreedMemory::ReturnFreedMemory() {
  static std::once_flag fixed;
  std::call_once(fixed, [] {
    // Setting either limit also stops the allocator from raising it.
    ::mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
    ::mallopt(M_TRIM_THRESHOLD, kReturnFreeEndFrom);
  });
}

ReturnFreedMemory::~ReturnFreedMemory() { ::malloc_trim(0); }

}  // namespace vantorel
