// Getting a browser for one piece of work: reuse the one that already answers on the DevTools
// port, or start Microsoft Edge (or Chromium, which speaks the same protocol) with that port and
// the program's private profile folder and wait until the port answers.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace vantorel::cdp {

// The browser obtained for one piece of work. Dropping it (or release()) ends a browser that it
// started: asked to stop, killed if it does not, and reaped. A reused browser is never ended.
class EdgeLaunch {
 public:
  EdgeLaunch(std::uint16_t port, std::optional<pid_t> child) : port_(port), child_(child) {}
  ~EdgeLaunch() { release(); }
  EdgeLaunch(EdgeLaunch&& other) noexcept;
  EdgeLaunch& operator=(EdgeLaunch&& other) noexcept;
  EdgeLaunch(const EdgeLaunch&) = delete;
  EdgeLaunch& operator=(const EdgeLaunch&) = delete;

  std::uint16_t port() const { return port_; }
  // True when the browser was already running, or has been detached.
  bool reused() const { return !child_; }
  // The process this handle started; absent when reused or detached.
  std::optional<pid_t> child() const { return child_; }

  // Leaves the started browser running for the user: the handle forgets it and counts as reused,
  // and the process is reaped in the background whenever it ends.
  void detach();
  // Applies the release rule now; afterwards the handle holds no process.
  void release();

 private:
  std::uint16_t port_;
  std::optional<pid_t> child_;
};

// The browser to start: /opt/microsoft/msedge/msedge when it exists, else "microsoft-edge" on
// the PATH, else "chromium" on the PATH.
std::optional<std::filesystem::path> find_msedge();

// The private profile folder: "edge-profile" in the executable's folder, or
// "vantorel-edge-profile" in the temporary folder when that folder is unknown. Created on every
// call; a failure to create it is ignored.
std::filesystem::path edge_profile_dir();

// The browser's arguments, in order: the DevTools port, the profile folder, the fixed switches,
// "--headless=new" and "--disable-gpu" when headless, "--no-sandbox" when running as root (the
// browser refuses to start as root otherwise), the extra switches of the settings, "about:blank".
std::vector<std::string> edge_arguments(std::uint16_t port, const std::filesystem::path& profile, bool headless,
                                        bool as_root, const std::vector<std::string>& extra);

// Reuses the browser on the DevTools port (whatever `headless` says), or starts one and waits
// until it answers. Failure texts: "未找到 Edge（本机需安装 Microsoft Edge）",
// "启动 Edge 失败：" + the system's text, "Edge 启动后 CDP 端口未就绪" (the started browser is
// ended and reaped first).
Result<EdgeLaunch> launch_edge(bool headless);

// For the program's exit: ends every browser that a launch started and that no handle has ended
// or detached yet, also one still in use by work that the exit cuts short. Reused and detached
// browsers are left running. Later launches start nothing.
void end_started_browsers();

}  // namespace vantorel::cdp
