// Progress lines on standard output, one per call, each flushed at once.
#pragma once
#include <string_view>

namespace vantorel {
void log_line(std::string_view line);
}
