/*
 * Asks the settings for the limits and extra switches at each call, passing the default along as
 * the fallback.
 */
#include "limits.h"

#include <sstream>

#include "core/build_settings.h"

namespace vantorel::cdp {

int readiness_limit_seconds() { return settings::int_value("VANTOREL_EDGE_READY_SECONDS", kReadinessLimitSeconds); }

std::chrono::milliseconds local_http_timeout() {
  return std::chrono::milliseconds(
      settings::int_value("VANTOREL_LOCAL_HTTP_TIMEOUT_MS", static_cast<int>(kLocalHttpTimeout.count())));
}

std::chrono::seconds cdp_call_limit() {
  return std::chrono::seconds(settings::int_value("VANTOREL_CDP_CALL_SECONDS", kCdpCallLimitSeconds));
}

std::vector<std::string> extra_browser_switches() {
  std::istringstream in(settings::value("VANTOREL_BROWSER_EXTRA_ARGS", ""));
  std::vector<std::string> out;
  // The extraction splits at runs of white space and knows no quotes, so one switch cannot contain
  // a blank.
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

}  // namespace vantorel::cdp
