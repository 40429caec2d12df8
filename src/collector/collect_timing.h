// The fixed waits of a collection. Each has its default here and an environment variable that
// replaces it (tests and benchmarks shorten them); values are whole milliseconds.
#pragma once

#include <chrono>

namespace vantorel::collector {

struct CollectTiming {
  // After asking the tab to load a page (VANTOREL_COLLECT_NAV_WAIT_MS replaces all four).
  std::chrono::milliseconds ask_navigation{9000};       // ai_ask and the probe
  std::chrono::milliseconds fetch_navigation{8000};     // fetch_page
  std::chrono::milliseconds selfcheck_navigation{6000}; // the self-test page
  std::chrono::milliseconds login_navigation{1500};     // the login page
  // Between filling the question and sending it. VANTOREL_COLLECT_PAUSE_MS.
  std::chrono::milliseconds fill_pause{900};
  // Between two reads of the growing answer. VANTOREL_COLLECT_POLL_MS.
  std::chrono::milliseconds poll_interval{3000};
  // No new read of the answer starts once this long has passed since the question was sent.
  // VANTOREL_COLLECT_POLL_LIMIT_MS.
  std::chrono::milliseconds poll_limit{75000};
};

// The defaults with the environment's replacements, read on every call.
CollectTiming collect_timing();

}  // namespace vantorel::collector
