// An xls workbook as the fact import reads it: our own reading of the BIFF cell records for every
// input, and libfreexl's reading of the sheet for one input in 4096 (chosen by the bytes, so a run
// repeats). freexl reads in a child process of the program (a fork per file, with no coverage
// seen here), so doing that for every input would cut the rate to a few hundred a second; a
// finding of freexl's shows as a failed open. The bytes sit in a memory file, never on disk.
#include <fcntl.h>
#include <pthread.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "fuzz_workbook_check.h"
#include "store/biff_cells.h"

using namespace vantorel;

// freexl's own faults end its child with a sanitizer report: that child must not report as the
// fuzzer (libFuzzer's crash callback would save the input as a finding of this target), and the
// report is not symbolized (starting a symbolizer for each would cost half a second).
extern "C" const char* __asan_default_options() { return "symbolize=0"; }

namespace {

void quiet_child() {
  __sanitizer_set_death_callback(nullptr);
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) ::dup2(null, 2);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::pthread_atfork(nullptr, nullptr, quiet_child);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes = fuzz::text_of(data, size);
  (void)store::read_biff_cells(bytes);
  if (std::hash<std::string_view>{}(bytes) % 4096 != 0) return 0;
  static const int fd = ::memfd_create("fuzz-xls", MFD_CLOEXEC);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  fuzz::require(fd >= 0, "no memory file");
  fuzz::require(::ftruncate(fd, 0) == 0 && ::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size),
                "memory file not written");
  fuzz::check_sheet(store::read_xls_sheet(path, bytes));
  return 0;
}
