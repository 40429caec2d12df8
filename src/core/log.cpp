/*
 * Holds one mutex over text, line feed and flush, so concurrent calls' lines stay whole.
 */
#include "log.h"

#include <cstdio>
#include <mutex>

namespace vantorel {
void log_line(std::string_view line) {
  static std::mutex m;
  std::lock_guard lock(m);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}
}  // namespace vantorel
