/*
 * Counts a project's newest records in one pass over the history lines, in total and per platform,
 * and turns such counts into a percentage. Each visited line adds to exactly one platform entry,
 * so the platform totals sum to the overall total.
 */
#include "record_stats.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "history_store.h"

namespace vantorel::store {

RecordStats record_stats(std::string_view project_id) {
  RecordStats stats;
  std::unordered_map<std::uint32_t, std::size_t> slot;  // platform text id -> entry
  HistoryStore::instance().visit_lines(project_id, kReportWindow, [&](const HistoryLine& l, const TextPool& texts) {
    ++stats.total;
    if (l.hit) ++stats.hit;
    if (l.region_mismatch) ++stats.mismatch;
    // The index offered is where push_back puts a new entry; the sort below makes these indexes
    // stale.
    auto [it, added] = slot.try_emplace(l.platform, stats.platforms.size());
    if (added) stats.platforms.push_back({texts.text(l.platform)});
    PlatformCount& p = stats.platforms[it->second];
    ++p.total;
    if (l.hit) ++p.hit;
  });
  std::sort(stats.platforms.begin(), stats.platforms.end(),
            [](const PlatformCount& a, const PlatformCount& b) { return a.platform < b.platform; });
  return stats;
}

double hit_rate(std::size_t hit, std::size_t total) {
  // Avoids 0 / 0, which would give NaN.
  if (total == 0) return 0;
  double share = static_cast<double>(hit) / static_cast<double>(total);
  // For 1 hit in 8 the share is 12.5 percent, which becomes 13.
  return std::round(share * 100.0);
}

}  // namespace vantorel::store
