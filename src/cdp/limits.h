// The time limits of the DevTools client. Each default is named here; an environment variable of
// the same settings the program reads can replace it (tests shorten them).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace vantorel::cdp {

// A launched browser must answer on its DevTools port before this many whole seconds have
// passed. VANTOREL_EDGE_READY_SECONDS.
inline constexpr int kReadinessLimitSeconds = 25;
// Pause between two probes of the DevTools port while waiting for a launched browser.
inline constexpr std::chrono::milliseconds kReadinessPollInterval{400};
// While nothing listens on the port yet, the pause looks this often whether it has opened, and
// ends as soon as it has, so the browser is found as soon as it is ready.
inline constexpr std::chrono::milliseconds kPortWatchInterval{20};
// One request to the browser's local /json endpoints, from connect to the last byte read; also
// bounds opening a page's WebSocket. VANTOREL_LOCAL_HTTP_TIMEOUT_MS.
inline constexpr std::chrono::milliseconds kLocalHttpTimeout{8000};
// Bytes asked for per read of a local HTTP response.
inline constexpr std::size_t kLocalHttpReadSize = 8192;
// One DevTools call, from sending the request to reading its reply. VANTOREL_CDP_CALL_SECONDS.
inline constexpr int kCdpCallLimitSeconds = 60;
// How long a browser that this program started may take to shut down before it is killed.
inline constexpr std::chrono::milliseconds kBrowserStopGrace{5000};

int readiness_limit_seconds();
std::chrono::milliseconds local_http_timeout();
std::chrono::seconds cdp_call_limit();

// Switches added to every browser this program launches, before the start page:
// VANTOREL_BROWSER_EXTRA_ARGS, separated by blanks (empty by default). Tests and headless
// machines use it, for example "--headless=new --disable-gpu".
std::vector<std::string> extra_browser_switches();

}  // namespace vantorel::cdp
