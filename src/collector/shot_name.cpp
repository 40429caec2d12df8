/*
 * Builds a screenshot path from a cleaned job id and a process-wide stamp.
 */
#include "shot_name.h"

#include <atomic>

#include "core/clock.h"

namespace vantorel::collector {

std::string shot_file_name(std::string_view job_id, std::string_view stamp) {
  constexpr std::size_t kMaxIdBytes = 64;
  std::string safe;
  for (char c : job_id.substr(0, kMaxIdBytes)) {
    // The test is made byte by byte: "ask/1.2" becomes "ask_1_2", and a Chinese character of three
    // bytes becomes "___".
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    safe += keep ? c : '_';
  }
  if (safe.empty()) safe = "job";
  return safe + "-" + std::string(stamp) + ".png";
}

std::string next_shot_stamp() {
  static std::atomic<std::uint64_t> counter{0};
  // The counter tells apart stamps taken in the same millisecond, and its atomic increment gives
  // concurrent callers different numbers.
  return std::to_string(now_ms()) + "-" + std::to_string(++counter);
}

std::filesystem::path shot_path(const std::filesystem::path& base, std::string_view job_id) {
  return base / "shots" / shot_file_name(job_id, next_shot_stamp());
}

}  // namespace vantorel::collector
