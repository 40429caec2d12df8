// A browser and one new tab in it, obtained for one piece of work and given back together.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "cdp/edge_launch.h"
#include "cdp/result.h"
#include "cdp/session.h"

namespace vantorel::collector {

struct BrowserTab {
  cdp::EdgeLaunch launch;
  cdp::CdpSession session;
};

// launch_edge, then cdp_connect on its port; when the connection fails the launch is released
// (ending a browser it started) and the connection's error is returned.
cdp::Result<BrowserTab> open_browser_tab(bool headless);
// Closes the tab (cdp_close), then releases the launch.
void close_browser_tab(BrowserTab& tab);

// How the collector waits; tests replace it to run the waits without time passing.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
void real_sleep(std::chrono::milliseconds d);

// Asks the tab to load the url. A failed call gives its error at once; a page that could not be
// loaded (the browser reports an error text such as net::ERR_CONNECTION_REFUSED) gives
// "页面打开失败（网络错误）：" + that text. Otherwise waits `wait` and succeeds.
std::optional<std::string> navigate_and_wait(cdp::CdpSession& session, const std::string& url,
                                             std::chrono::milliseconds wait, const Sleeper& sleep = real_sleep);
inline constexpr const char* kNavigationFailedPrefix = "页面打开失败（网络错误）：";

}  // namespace vantorel::collector
