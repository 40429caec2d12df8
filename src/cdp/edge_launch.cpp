/*
 * Finds a browser, starts it with its DevTools port open and waits until that port answers. A
 * browser that already answers is used as it is. The returned handle holds the child process only
 * when it was started here, and its owner either releases it, which ends the browser, or detaches
 * it, which lets it run on. Moving a handle passes that duty on, so one child never has two
 * holders.
 */
#include "edge_launch.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "http_local.h"
#include "limits.h"
#include "core/paths.h"
#include "platform/process.h"
#include "platform/tcp.h"

namespace fs = std::filesystem;

namespace vantorel::cdp {
namespace {

using Clock = std::chrono::steady_clock;

// The pause between two readiness probes. When nothing listened at the last probe it ends early,
// as soon as the port accepts a connection.
void pause_between_probes(std::uint16_t port, bool watch_port) {
  const auto until = Clock::now() + kReadinessPollInterval;
  if (!watch_port) {
    std::this_thread::sleep_until(until);
    return;
  }
  while (Clock::now() < until) {
    // The sleep is cut to the time left, so the last round does not overshoot the interval.
    std::this_thread::sleep_for(std::min<Clock::duration>(kPortWatchInterval, until - Clock::now()));
    platform::TcpStream probe;
    if (!probe.connect("127.0.0.1", port, Clock::now() + kPortWatchInterval)) return;
  }
}

}  // namespace

EdgeLaunch::EdgeLaunch(EdgeLaunch&& other) noexcept : port_(other.port_), child_(other.child_) {
  // Copying an optional leaves its source filled, so it is cleared here; otherwise both handles
  // would hold the same process.
  other.child_.reset();
}

EdgeLaunch& EdgeLaunch::operator=(EdgeLaunch&& other) noexcept {
  if (this != &other) {
    // The browser held so far is ended first, since its id is about to be overwritten.
    release();
    port_ = other.port_;
    child_ = other.child_;
    other.child_.reset();
  }
  return *this;
}

void EdgeLaunch::detach() {
  // The browser keeps running; only the collecting of its exit status is handed over.
  if (child_) platform::reap_in_background(*child_);
  child_.reset();
}

void EdgeLaunch::release() {
  if (child_) platform::terminate_and_reap(*child_, kBrowserStopGrace);
  child_.reset();
}

std::optional<fs::path> find_msedge() {
  std::error_code ec;
  const fs::path installed = "/opt/microsoft/msedge/msedge";
  // symlink_status looks at the entry itself without following it, and with the error code a
  // failed look falls through to the PATH search.
  if (fs::exists(fs::symlink_status(installed, ec))) return installed;
  if (auto edge = platform::find_on_path("microsoft-edge")) return edge;
  return platform::find_on_path("chromium");
}

fs::path edge_profile_dir() {
  auto exe = exe_dir();
  std::error_code ec;
  fs::path dir;
  if (exe && !exe->empty()) {
    dir = *exe / "edge-profile";
  } else {
    fs::path tmp = fs::temp_directory_path(ec);
    // When no temporary directory can be determined, /tmp takes its place.
    dir = (ec ? fs::path("/tmp") : tmp) / "vantorel-edge-profile";
  }
  fs::create_directories(dir, ec);
  return dir;
}

std::vector<std::string> edge_arguments(std::uint16_t port, const fs::path& profile, bool headless, bool as_root,
                                        const std::vector<std::string>& extra) {
  std::vector<std::string> args = {
      "--remote-debugging-port=" + std::to_string(port),
      "--user-data-dir=" + profile.string(),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-sync",
      "--window-size=1440,1100",
  };
  if (headless) {
    args.push_back("--headless=new");
    args.push_back("--disable-gpu");
  }
  // Chromium-based browsers refuse to start as root while their sandbox is on.
  if (as_root) args.push_back("--no-sandbox");
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("about:blank");
  return args;
}

Result<EdgeLaunch> launch_edge(bool headless) {
  const std::uint16_t port = devtools_port();
  // The handle carries no child here, so releasing or detaching it leaves this browser alone.
  if (cdp_alive()) return EdgeLaunch(port, std::nullopt);

  auto exe = find_msedge();
  if (!exe) return Failure{"未找到 Edge（本机需安装 Microsoft Edge）"};
  fs::path profile = edge_profile_dir();
  std::string error;
  auto pid = platform::spawn_process(
      *exe, edge_arguments(port, profile, headless, ::geteuid() == 0, extra_browser_switches()), &error);
  if (!pid) return Failure{"启动 Edge 失败：" + error};
  // From here on the handle owns the process, so the timeout path below can end it through
  // release().
  EdgeLaunch launch(port, *pid);

  // The first probe runs at once. Each probe is bounded by the time left, so the wait ends with
  // its limit even when something on the port accepts connections without answering.
  const auto started = Clock::now();
  const auto limit = std::chrono::seconds(readiness_limit_seconds());
  while (true) {
    auto elapsed = Clock::now() - started;
    if (std::chrono::duration_cast<std::chrono::seconds>(elapsed) >= limit) {
      launch.release();
      return Failure{"Edge 启动后 CDP 端口未就绪"};
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - elapsed);
    // With a limit of 30 s and 29.5 s gone, the probe gets at most 500 ms, however long the usual
    // HTTP timeout is.
    Liveness probe = devtools_liveness(port, std::min(left, local_http_timeout()));
    if (probe == Liveness::alive) return launch;
    // The port is watched only if nothing listened. A port that already accepts connections would
    // end the watch at its first try and turn the pause into rapid probing.
    pause_between_probes(port, probe == Liveness::not_listening);
  }
}

void end_started_browsers() { platform::end_started_children(kBrowserStopGrace); }

}  // namespace vantorel::cdp
