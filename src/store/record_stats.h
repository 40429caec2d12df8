// Counting a project's records: hits, region mismatches, the hit rate and a count per platform.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::store {

// The statistics and the CSV export cover at most this many of the newest records.
inline constexpr std::size_t kReportWindow = 100000;

struct PlatformCount {
  std::string platform;
  std::size_t total = 0;
  std::size_t hit = 0;
};

struct RecordStats {
  std::size_t total = 0;
  std::size_t hit = 0;
  std::size_t mismatch = 0;
  std::vector<PlatformCount> platforms;  // ascending by the platform text's bytes
};

// Over the project's (every project's for "") newest kReportWindow records, failed ones included.
RecordStats record_stats(std::string_view project_id);

// hit / total in whole percent, halves away from zero (0 when there are no records).
double hit_rate(std::size_t hit, std::size_t total);

}  // namespace vantorel::store
