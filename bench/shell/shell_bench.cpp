// Shell benchmark, one side of one pair: bench/shell/run.sh runs "shell_bench program" and
// "shell_bench bare" alternately under a virtual display and judges them by per-pair ratios.
//   program: the program's main window; bare: a bare WebKitGTK window showing the same page.
// Each prints one JSON object of figures:
//   start_ms  process start to the main page's load event
//   boot_ms   the program only: process start to the end of the page's boot (projects shown)
//   pss_mib   PSS of the whole process tree (UI, web and network processes) 2 s after the load
//             event, the same moment for both sides
//   call_ms   in a second process: mean time of one command call over 1000 sequential bridge
//             calls (median of 5 rounds); for the bare window, a script-message round trip
//             carrying the same reply
// Goals: the program adds at most 10 % to the bare window's start time and memory; a bridge call
// costs at most 1.2 times the bare round trip.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/gui_support.h"
#include "notify_center/notify_commands.h"
#include "platform/app_context.h"
#include "platform/fake_shell.h"
#include "support/temp_env.h"

using vantorel::testing::Child;
using vantorel::testing::TempEnv;
using Clock = std::chrono::steady_clock;

namespace {

// The process and all its descendants.
std::set<pid_t> process_tree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      const pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
      if (pid <= 0) continue;
      std::ifstream f("/proc/" + std::string(e->d_name) + "/stat");
      std::string stat((std::istreambuf_iterator<char>(f)), {});
      const size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      char state;
      pid_t ppid = 0;
      rest >> state >> ppid;
      parent[pid] = ppid;
    }
    closedir(d);
  }
  std::set<pid_t> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, ppid] : parent)
      if (tree.count(ppid) && tree.insert(pid).second) grew = true;
  }
  return tree;
}

double pss_mib(pid_t root) {
  long kib = 0;
  for (pid_t pid : process_tree(root)) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(f, line);)
      if (line.rfind("Pss:", 0) == 0) kib += std::atol(line.c_str() + 4);
  }
  return kib / 1024.0;
}

struct Sample {
  double start_ms = -1;
  double boot_ms = -1;  // the program only: start to the end of the page's boot
  double pss = -1;
};

// How long after the load event the memory is sampled.
constexpr auto kSettle = std::chrono::seconds(2);

// Starts the command in a fresh set of folders, waits for the load-event line and samples the
// memory kSettle after it (on a thread of its own, so that waiting for the boot does not move the
// moment). The program is then ended.
Sample measure(const std::vector<std::string>& argv, const std::string& loaded_prefix, bool wait_boot = false) {
  TempEnv env;
  env.set("VANTOREL_SHELL_TRACE", "1");
  if (wait_boot) env.set("VANTOREL_TEST_PAGE_SCRIPT", std::string(VANTOREL_SOURCE_DIR) + "/bench/shell/boot_done.js");
  const auto t0 = Clock::now();
  Child child(argv);
  Sample s;
  if (!child.wait_line_starting(loaded_prefix, 60)) {
    std::fprintf(stderr, "no load event from %s:\n%s\n", argv[0].c_str(), child.output().c_str());
    return s;
  }
  const auto loaded = Clock::now();
  s.start_ms = std::chrono::duration<double, std::milli>(loaded - t0).count();
  std::thread sampler([&s, &child, loaded] {
    std::this_thread::sleep_until(loaded + kSettle);
    s.pss = pss_mib(child.pid());
  });
  if (wait_boot) {
    if (child.wait_line_starting("[shell] title main: BOOTDONE|", 60))
      s.boot_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    else
      std::fprintf(stderr, "the page's boot did not end:\n%s\n", child.output().c_str());
  }
  sampler.join();
  if (wait_boot && s.boot_ms < 0) return Sample{};
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

// The numbers after "BENCH|" in a title line.
std::vector<double> title_rounds(const std::optional<std::string>& line) {
  std::vector<double> rounds;
  if (!line) return rounds;
  std::istringstream list(line->substr(line->find("BENCH|") + 6));
  for (std::string item; std::getline(list, item, ',');) rounds.push_back(std::atof(item.c_str()));
  return rounds;
}

// The mean time of one call in each round of 1000 sequential calls (bridge_calls.js).
std::vector<double> bridge_call_rounds() {
  TempEnv env;
  env.set("VANTOREL_SHELL_TRACE", "1");
  env.set("VANTOREL_TEST_PAGE_SCRIPT", std::string(VANTOREL_SOURCE_DIR) + "/bench/shell/bridge_calls.js");
  Child program({VANTOREL_PROGRAM});
  return title_rounds(program.wait_line_starting("[shell] title main: BENCH|", 120));
}

// Each round's mean time of one bare script-message round trip (bare_round_trips.js), the native
// side answering with the reply the program's call gets.
std::vector<double> bare_round_trip_rounds(const std::string& page) {
  TempEnv env;
  vantorel::platform::FakeShell fake;
  vantorel::App app(fake);
  vantorel::register_notify_commands(app);
  const std::string reply_file = (env.root() / "reply.json").string();
  vantorel::testing::write_text(reply_file, app.dispatcher().call("notice_types").reply_json);
  Child bare({BARE_WEBVIEW, page, std::string(VANTOREL_SOURCE_DIR) + "/bench/shell/bare_round_trips.js", reply_file});
  return title_rounds(bare.wait_line_starting("BENCH|", 120));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string side = argc == 2 ? argv[1] : "";
  if (side != "program" && side != "bare") {
    std::fprintf(stderr, "usage: shell_bench program|bare\n");
    return 2;
  }
  const std::string page = std::string(VANTOREL_UI_BUILD_DIR) + "/index.html";  // as the build assembles it
  const bool program = side == "program";
  const Sample s = program ? measure({VANTOREL_PROGRAM}, "[shell] loaded main: ", true)
                           : measure({BARE_WEBVIEW, page}, "loaded");
  if (s.start_ms < 0) return 1;
  const std::vector<double> rounds = program ? bridge_call_rounds() : bare_round_trip_rounds(page);
  if (rounds.empty()) {
    std::fprintf(stderr, "no bridge rounds from the %s side\n", side.c_str());
    return 1;
  }
  std::printf("{\"start_ms\": %.1f, \"pss_mib\": %.2f, \"call_ms\": %.5f", s.start_ms, s.pss, median(rounds));
  if (program) std::printf(", \"boot_ms\": %.1f", s.boot_ms);
  std::printf("}\n");
  return 0;
}
