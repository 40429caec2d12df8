// Shell benchmark, run under a virtual display (bench/shell/run.sh): side by side, the program and
// a bare WebKitGTK window showing the same page.
//   - time from process start to the main page's load event (median of the runs)
//   - the program's time from process start to the end of the page's boot (projects shown)
//   - PSS of the whole process tree (UI, web and network processes) once the page has loaded
//   - mean time of one command call over 1000 sequential bridge calls in the program, against a
//     bare WebKitGTK script-message round trip carrying the same reply, measured in the same run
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

// Starts the command in a fresh set of folders, waits for the load-event line, lets it settle and
// measures. The program is then ended.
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
  s.start_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (wait_boot) {
    if (!child.wait_line_starting("[shell] title main: BOOTDONE|", 60)) {
      std::fprintf(stderr, "the page's boot did not end:\n%s\n", child.output().c_str());
      return Sample{};
    }
    s.boot_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  s.pss = pss_mib(child.pid());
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
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string page = std::string(VANTOREL_UI_BUILD_DIR) + "/index.html";  // as the build assembles it
  std::vector<double> prog_ms, prog_boot_ms, bare_ms, prog_pss, bare_pss;
  for (int i = 0; i < runs; ++i) {  // alternating, so both see the same machine load
    Sample p = measure({VANTOREL_PROGRAM}, "[shell] loaded main: ", true);
    Sample b = measure({BARE_WEBVIEW, page}, "loaded");
    if (p.start_ms < 0 || b.start_ms < 0) return 1;
    prog_ms.push_back(p.start_ms), prog_boot_ms.push_back(p.boot_ms), bare_ms.push_back(b.start_ms);
    prog_pss.push_back(p.pss), bare_pss.push_back(b.pss);
    std::printf("run %d: program %.0f ms (boot done %.0f ms) %.1f MiB | bare window %.0f ms %.1f MiB\n", i + 1,
                p.start_ms, p.boot_ms, p.pss, b.start_ms, b.pss);
    std::fflush(stdout);
  }
  const std::vector<double> rounds = bridge_call_rounds();
  const std::vector<double> bare_rounds = bare_round_trip_rounds(page);
  const double call = median(rounds), bare_call = median(bare_rounds);
  const double pm = median(prog_ms), bm = median(bare_ms), pp = median(prog_pss), bp = median(bare_pss);
  std::printf("\nmedian of %d runs            program   bare window   ratio   goal\n", runs);
  std::printf("start to page load event  %8.0f ms %10.0f ms   %5.3f   <= 1.10\n", pm, bm, pm / bm);
  std::printf("start to boot complete     %8.0f ms   (projects shown)\n", median(prog_boot_ms));
  std::printf("PSS of the process tree   %7.1f MiB %9.1f MiB   %5.3f   <= 1.10\n", pp, bp, pp / bp);
  std::printf("one call, mean of 1000 sequential (median of 5 rounds)  %6.4f ms %7.4f ms   %5.3f   <= 1.20\n", call,
              bare_call, call / bare_call);
  std::printf("  rounds, program:");
  for (double r : rounds) std::printf(" %.4f", r);
  std::printf(" ms\n  rounds, bare script-message round trip:");
  for (double r : bare_rounds) std::printf(" %.4f", r);
  std::printf(" ms\n");
  const bool met = pm / bm <= 1.10 && pp / bp <= 1.10 && call > 0 && bare_call > 0 && call / bare_call <= 1.20;
  std::printf("%s\n", met ? "all goals met" : "GOAL MISSED");
  return met ? 0 : 3;
}
