/*
 * Runs two pieces of work in alternating order and reduces their times to medians and per-pair
 * ratios. measure stores the milliseconds its callbacks return and times nothing itself; time_ms
 * is the helper for that. It adds one entry to both vectors per pair, and ratios relies on this
 * equal length when it indexes them together.
 */
#include "pairs.h"

#include <algorithm>
#include <cstdlib>

namespace vantorel::bench {
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  // An even count averages the middle two: 1, 2, 4, 9 gives 3.
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<double> ratios(const Pairs& pairs) {
  std::vector<double> out;
  for (std::size_t i = 0; i < pairs.program.size(); ++i)
    out.push_back(pairs.floor[i] > 0 ? pairs.program[i] / pairs.floor[i] : 0);
  return out;
}

int pair_count() {
  const char* env = std::getenv("BENCH_PAIRS");
  int n = env ? std::atoi(env) : 0;
  return n > 0 ? n : 10;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double time_ms(const std::function<void()>& work) {
  auto t0 = std::chrono::steady_clock::now();
  work();
  return ms_since(t0);
}

Pairs Pairs::measure(int count, const std::function<double()>& program, const std::function<double()>& floor,
                     const std::function<void()>& prepare) {
  Pairs out;
  for (int i = 0; i < count; ++i) {
    double p = 0, f = 0;
    for (int half = 0; half < 2; ++half) {
      if (prepare) prepare();
      // Even pairs run the program first, odd pairs the floor: for i = 1 and half = 0 the two
      // tests differ, so floor runs.
      if ((half == 0) == (i % 2 == 0)) p = program();
      else f = floor();
    }
    out.program.push_back(p);
    out.floor.push_back(f);
  }
  return out;
}

void print_header() {
  std::printf("%-56s %10s %10s   %s\n", "figure", "ms", "floor ms", "ratio to floor: min / median / max");
}

void print_pairs(const std::string& name, const Pairs& pairs) {
  std::vector<double> r = ratios(pairs);
  // With no pairs both iterators are the end and must not be dereferenced, hence the r.empty()
  // tests below.
  auto [lo, hi] = std::minmax_element(r.begin(), r.end());
  std::printf("%-56s %10.2f %10.2f   %.3f / %.3f / %.3f\n", name.c_str(), median(pairs.program), median(pairs.floor),
              r.empty() ? 0 : *lo, median(r), r.empty() ? 0 : *hi);
  std::fflush(stdout);
}

}  // namespace vantorel::bench
