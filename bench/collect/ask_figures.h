// The figures of the collection benchmark: what each ask took, step by step, on each side, and
// the report made from the pairs (program ask, then anchor ask, on the same platform page).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/json.h"

namespace vantorel::bench {

struct FixedWaits {
  double navigation_ms = 0;
  double pause_ms = 0;
  double poll_ms = 0;
};

struct AskRecord {
  std::string platform;
  double total_ms = 0;
  // Every timing of every step, in milliseconds, in the order they happened.
  std::map<std::string, std::vector<double>> steps;

  int poll_rounds() const;
  // The waits the collection makes on purpose: navigation wait, pause and one poll interval per read.
  double fixed_ms(const FixedWaits& waits) const;
  double overhead_ms(const FixedWaits& waits) const { return total_ms - fixed_ms(waits); }
  // From the anchor's line: {"total_ms": ..., "steps": {name: [ms, ...]}}.
  static AskRecord from_anchor(const std::string& platform, const Json& line);
  Json to_json() const;
};

struct Spread {
  double min = 0, median = 0, max = 0;
};
Spread spread(std::vector<double> values);

// An ask more than this over its fixed waits is the slow tail.
inline constexpr double kTailLimitMs = 1000;

struct PairReport {
  std::string text;  // the tables and the verdict, for the terminal
  bool goals_met = false;
};

// program[i] and anchor[i] form pair i. Goals: no program ask more than kTailLimitMs over its
// fixed waits, and the median per-pair overhead ratio (program / anchor) at most 1 overall and
// on every platform.
PairReport pair_report(const std::vector<AskRecord>& program, const std::vector<AskRecord>& anchor,
                       const FixedWaits& waits);

}  // namespace vantorel::bench
