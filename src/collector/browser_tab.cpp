/*
 * Launches the browser and joins it with a session on its port into one BrowserTab, on whose
 * session pages are then loaded; closing takes the two apart in reverse order.
 */
#include "browser_tab.h"

#include <nlohmann/json.hpp>

#include <thread>

#include "core/step_timing.h"

namespace vantorel::collector {

cdp::Result<BrowserTab> open_browser_tab(bool headless) {
  auto launch = timed_step("launch", [&] { return cdp::launch_edge(headless); });
  if (!launch) return cdp::Failure{launch.error()};
  auto session = timed_step("connect", [&] { return cdp::cdp_connect(launch.value().port()); });
  if (!session) return cdp::Failure{session.error()};  // the launch is released as it goes
  return BrowserTab{std::move(launch).value(), std::move(session).value()};
}

// The tab goes first, while the browser its session talks to is still held; releasing the launch
// may end that browser.
void close_browser_tab(BrowserTab& tab) {
  cdp::cdp_close(tab.session);
  StepTimer step("close.release");
  tab.launch.release();
}

void real_sleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

std::optional<std::string> navigate_and_wait(cdp::CdpSession& session, const std::string& url,
                                             std::chrono::milliseconds wait, const Sleeper& sleep) {
  auto reply = timed_step("navigate", [&] { return cdp::cdp_call(session, "Page.navigate", {{"url", url}}); });
  if (!reply) return reply.error();
  const SortedJson& r = reply.value();
  // A reply that is not an object takes end(), as does one without the key, so both count as no
  // error.
  auto error_text = r.is_object() ? r.find("errorText") : r.end();
  if (error_text != r.end() && error_text->is_string() && !error_text->get<std::string>().empty())
    return kNavigationFailedPrefix + error_text->get<std::string>();
  StepTimer step("navigate.wait");
  // Only a successful navigation gets here; errors return without waiting.
  sleep(wait);
  return std::nullopt;
}

}  // namespace vantorel::collector
