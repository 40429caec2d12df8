// Timings taken in pairs, the program's and its floor's one after the other (alternating which
// goes first), and their summary as ratios: a machine busy with other work slows both halves of a
// pair alike, so the per-pair ratio stays meaningful where plain times would not.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace vantorel::bench {

// Pairs per figure: BENCH_PAIRS, at least 10 by default.
int pair_count();

double ms_since(std::chrono::steady_clock::time_point t0);
double time_ms(const std::function<void()>& work);

struct Pairs {
  std::vector<double> program, floor;  // ms, same length
  // Times program and floor count times, alternating which of the two goes first; before each
  // timed half, prepare runs untimed (to let write-back settle, for instance).
  static Pairs measure(int count, const std::function<double()>& program, const std::function<double()>& floor,
                       const std::function<void()>& prepare = {});
};

double median(std::vector<double> values);
// The per-pair ratios program / floor.
std::vector<double> ratios(const Pairs& pairs);

// One line: the program's median ms, the floor's median ms, and min / median / max of the
// per-pair ratios.
void print_header();
void print_pairs(const std::string& name, const Pairs& pairs);

}  // namespace vantorel::bench
