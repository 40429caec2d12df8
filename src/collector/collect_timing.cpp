/*
 * Starts from the struct's default waits and lets environment variables replace them one by one,
 * keeping a default whenever its variable is unusable.
 */
#include "collect_timing.h"

#include <cstdlib>

namespace vantorel::collector {

namespace {
std::chrono::milliseconds env_ms(const char* name, std::chrono::milliseconds fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  long long n = std::strtoll(v, &end, 10);
  // Text after the digits, a negative value or more than one hour keeps the default: "1500" gives
  // 1500 ms, while "1500ms" and "3600001" are ignored. Zero is accepted.
  if (*end != '\0' || n < 0 || n > 3600000) return fallback;
  return std::chrono::milliseconds(n);
}
}  // namespace

CollectTiming collect_timing() {
  CollectTiming t;
  t.ask_navigation = env_ms("VANTOREL_COLLECT_NAV_WAIT_MS", t.ask_navigation);
  t.fetch_navigation = env_ms("VANTOREL_COLLECT_NAV_WAIT_MS", t.fetch_navigation);
  t.selfcheck_navigation = env_ms("VANTOREL_COLLECT_NAV_WAIT_MS", t.selfcheck_navigation);
  t.login_navigation = env_ms("VANTOREL_COLLECT_NAV_WAIT_MS", t.login_navigation);
  t.fill_pause = env_ms("VANTOREL_COLLECT_PAUSE_MS", t.fill_pause);
  t.poll_interval = env_ms("VANTOREL_COLLECT_POLL_MS", t.poll_interval);
  t.poll_limit = env_ms("VANTOREL_COLLECT_POLL_LIMIT_MS", t.poll_limit);
  return t;
}

}  // namespace vantorel::collector
