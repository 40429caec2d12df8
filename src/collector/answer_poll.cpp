/*
 * Polls a text length until it settles or time runs out, sleeping before each read.
 */
#include "answer_poll.h"

#include "core/step_timing.h"

namespace vantorel::collector {

int wait_for_stable_answer(const std::function<std::size_t()>& read_length, std::chrono::milliseconds interval,
                           std::chrono::milliseconds limit, const PollClock& clock) {
  constexpr std::size_t kGrowthTolerance = 8;
  constexpr int kStableReads = 3;
  const auto start = clock.now();
  std::size_t previous = 0;
  int stable = 0;
  int reads = 0;
  while (clock.now() - start < limit) {
    timed_step("poll.sleep", [&] { clock.sleep(interval); });
    std::size_t length = timed_step("poll.read", read_length);
    ++reads;
    // Lengths 0, 100, 105, 110, 112 give stable 1, 0, 1, 2, 3, so the fifth read ends the loop. A
    // shorter text counts as stable.
    stable = length > previous + kGrowthTolerance ? 0 : stable + 1;
    previous = length;
    if (length > 0 && stable >= kStableReads) break;
  }
  return reads;
}

}  // namespace vantorel::collector
