/*
 * Turns the step timings of two sides into a text report and a pass or fail. Each ask's overhead
 * is its total less the deliberate waits, and how many poll waits to take off is read from the
 * number of "poll.read" timings. The step table pools the timings of all asks on a side, while the
 * ratios compare asks of equal index. The verdict combines the slow tail with the median ratios,
 * overall and per platform.
 */
#include "ask_figures.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>

namespace vantorel::bench {

namespace {

// The arguments are doubles, so patterns must use %f forms even for counts. Text beyond 159
// characters is cut off.
std::string format(const char* pattern, double a = 0, double b = 0, double c = 0) {
  char buf[160];
  std::snprintf(buf, sizeof buf, pattern, a, b, c);
  return buf;
}

std::string padded(const std::string& text, std::size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

std::string spread_text(const Spread& s) { return format("%.0f / %.0f / %.0f", s.min, s.median, s.max); }

std::string ratio_text(const Spread& s) { return format("%.2f / %.2f / %.2f", s.min, s.median, s.max); }

// The names of the steps of all asks: the program's order of first appearance, then the anchor's.
std::vector<std::string> step_names(const std::vector<AskRecord>& program, const std::vector<AskRecord>& anchor,
                                    const std::vector<std::string>& preferred) {
  std::set<std::string> seen;
  for (const auto* side : {&program, &anchor})
    for (const AskRecord& r : *side)
      for (const auto& [name, _] : r.steps) seen.insert(name);
  std::vector<std::string> names;
  // Erasing each listed name as it is taken leaves only the unlisted ones in the set; these follow
  // in alphabetical order, so a new step still gets a row.
  for (const std::string& n : preferred)
    if (seen.erase(n)) names.push_back(n);
  names.insert(names.end(), seen.begin(), seen.end());
  return names;
}

// Every timing of the step over all asks of a side; empty when the side has no such step.
std::vector<double> timings(const std::vector<AskRecord>& side, const std::string& step) {
  std::vector<double> all;
  for (const AskRecord& r : side) {
    auto it = r.steps.find(step);
    if (it != r.steps.end()) all.insert(all.end(), it->second.begin(), it->second.end());
  }
  return all;
}

std::string step_cell(const std::vector<double>& values) {
  if (values.empty()) return "-";
  Spread s = spread(values);
  return format("%.1f (max %.1f)", s.median, s.max);
}

}  // namespace

int AskRecord::poll_rounds() const {
  auto it = steps.find("poll.read");
  return it == steps.end() ? 0 : static_cast<int>(it->second.size());
}

// With navigation 3000, pause 1000, poll 500 and two reads, this gives 3000 + 1000 + 2 * 500 =
// 5000 ms.
double AskRecord::fixed_ms(const FixedWaits& waits) const {
  return waits.navigation_ms + waits.pause_ms + poll_rounds() * waits.poll_ms;
}

// A line without "total_ms" or "steps" makes at() throw.
AskRecord AskRecord::from_anchor(const std::string& platform, const Json& line) {
  AskRecord r;
  r.platform = platform;
  r.total_ms = line.at("total_ms").get<double>();
  for (auto it = line.at("steps").begin(); it != line.at("steps").end(); ++it)
    r.steps[it.key()] = it.value().get<std::vector<double>>();
  return r;
}

Json AskRecord::to_json() const {
  Json steps_json = Json::object();
  for (const auto& [name, values] : steps) steps_json[name] = values;
  return Json{{"platform", platform}, {"total_ms", total_ms}, {"steps", steps_json}};
}

// Takes a copy because it sorts. For {4, 1, 3, 2} the median is (2 + 3) / 2 = 2.5; an empty list
// gives three zeros.
Spread spread(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  double median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  return {v.front(), median, v.back()};
}

PairReport pair_report(const std::vector<AskRecord>& program, const std::vector<AskRecord>& anchor,
                       const FixedWaits& waits) {
  static const std::vector<std::string> kOrder = {
      "launch", "connect", "connect.browser", "connect.new_tab", "connect.websocket", "connect.enable", "navigate",
      "navigate.wait", "fill", "pause", "send", "poll.sleep", "poll.read", "answer", "page_url", "cited", "screenshot",
      "screenshot.capture", "screenshot.decode", "screenshot.write", "file.fsync", "file.fsync_folder", "close.tab",
      "close.socket", "close.release"};
  std::string out;
  out += padded("step, ms: median (max)", 26) + padded("program", 24) + "playwright-core\n";
  for (const std::string& name : step_names(program, anchor, kOrder))
    out += padded(name, 26) + padded(step_cell(timings(program, name)), 24) + step_cell(timings(anchor, name)) + "\n";

  std::vector<double> ours, theirs, ratios, our_rounds, their_rounds;
  std::map<std::string, std::vector<double>> ratios_by_platform;
  int tail = 0;
  // Stops at the shorter side, so an ask without a partner counts in the step table but not in the
  // overheads, ratios or tail.
  for (std::size_t i = 0; i < program.size() && i < anchor.size(); ++i) {
    double a = program[i].overhead_ms(waits), b = anchor[i].overhead_ms(waits);
    ours.push_back(a);
    theirs.push_back(b);
    our_rounds.push_back(program[i].poll_rounds());
    their_rounds.push_back(anchor[i].poll_rounds());
    // The floor of 1 ms keeps a tiny, zero or negative anchor overhead from blowing up or flipping
    // the ratio: 50 against 0.2 gives 50, not 250.
    double ratio = a / std::max(b, 1.0);
    ratios.push_back(ratio);
    ratios_by_platform[program[i].platform].push_back(ratio);
    // Strictly more: an ask exactly at the limit is not in the tail.
    if (a > kTailLimitMs) ++tail;
  }
  out += padded("poll rounds", 26) + padded(spread_text(spread(our_rounds)), 24) +
         spread_text(spread(their_rounds)) + "  (min / median / max)\n\n";
  out += "overhead over the fixed waits, ms: min / median / max\n";
  out += padded("  program", 26) + spread_text(spread(ours)) + "\n";
  out += padded("  playwright-core", 26) + spread_text(spread(theirs)) + "\n";
  out += format("tail: %.0f of %.0f program asks more than %.0f ms over their fixed waits\n", tail,
                static_cast<double>(ours.size()), kTailLimitMs);

  Spread all = spread(ratios);
  bool ratio_met = all.median <= 1.0;
  out += "\nper-pair overhead ratio, program / playwright-core: min / median / max\n";
  out += padded("  all platforms", 26) + ratio_text(all) + "\n";
  for (const auto& [platform, values] : ratios_by_platform) {
    Spread s = spread(values);
    // One platform with a median above 1 misses the goal, even when the overall median passes.
    ratio_met = ratio_met && s.median <= 1.0;
    out += padded("  " + platform, 26) + ratio_text(s) + format("  (%.0f pairs)\n", static_cast<double>(values.size()));
  }

  PairReport report;
  // With no pairs the median is 0 and would pass as a ratio, so an empty run is ruled out
  // separately.
  report.goals_met = tail == 0 && ratio_met && !ratios.empty();
  std::string missed;
  if (tail > 0) missed += format(" tail: %.0f asks over %.0f ms;", tail, kTailLimitMs);
  if (!ratio_met) missed += " median overhead ratio above 1 (overall or on a platform);";
  out += report.goals_met ? "\nverdict: all goals met\n" : "\nverdict: GOAL MISSED:" + missed + "\n";
  report.text = out;
  return report;
}

}  // namespace vantorel::bench
