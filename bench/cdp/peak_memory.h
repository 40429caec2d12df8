// The peak resident size of this process, for the memory benchmarks. Both end the process with a
// message on standard error when /proc does not give what they need.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace vantorel::bench {

// A field of /proc/self/status in bytes ("VmHWM", "VmRSS").
inline double status_bytes(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) * 1024;
  std::fprintf(stderr, "no %s in /proc/self/status\n", field.c_str());
  std::exit(1);
}

// Sets the peak resident size back to the current one.
inline void reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  if (!clear.flush()) {
    std::fprintf(stderr, "cannot reset the peak through /proc/self/clear_refs\n");
    std::exit(1);
  }
}

}  // namespace vantorel::bench
