// Waiting for a streamed answer to settle: the page's text is read at a fixed interval until it
// is not empty and has grown by no more than 8 bytes three reads in a row, or until the time limit,
// after which no further read starts.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "browser_tab.h"

namespace vantorel::collector {

struct PollClock {
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  Sleeper sleep = real_sleep;
};

// read_length: the length in bytes of the page's text now. Returns how many reads were made.
int wait_for_stable_answer(const std::function<std::size_t()>& read_length, std::chrono::milliseconds interval,
                           std::chrono::milliseconds limit, const PollClock& clock = {});

}  // namespace vantorel::collector
