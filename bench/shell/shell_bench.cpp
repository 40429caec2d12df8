// Shell benchmark, one side of one pair: bench/shell/run.sh runs the sides alternately under a
// virtual display and judges them by per-pair ratios.
//   program: the program's main window; bare: a bare WebKitGTK window showing the same page.
//   first-start N / later-start N: the program with a history of N records, on the day's first
//   start (the daily backup is due) and on a later start of the same day (a backup of an hour ago).
// Each prints one JSON object of figures:
//   start_ms  process start to the main page's load event
//   fcp_ms    process start to the page's first contentful paint (the paint timing entry)
//   boot_ms   program and bare only; the program: process start to the end of the page's boot
//   pss_mib   program and bare only: PSS of the whole process tree (UI, web and network processes)
//             2 s after the load event, the same moment for both sides
//   call_ms   program and bare only, in a second process: mean time of one command call over 1000
//             sequential bridge calls (median of 5 rounds); for the bare window, a script-message
//             round trip carrying the same reply
// Every run has folders and ports of its own.
// Goals: the program paints at most 5 % and loads at most 10 % later than the bare window and adds
// at most 10 % to its memory; a bridge call costs at most 1.2 times the bare round trip; the day's
// first start paints and loads at most 5 % later than a later start of the same day.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "support/loopback_server.h"
#include "gui/gui_support.h"
#include "notify_center/notify_commands.h"
#include "platform/app_context.h"
#include "platform/fake_shell.h"
#include "store/record.h"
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
  double fcp_ms = -1;
  double boot_ms = -1;  // the program only: start to the end of the page's boot
  double pss = -1;
};

namespace fs = std::filesystem;

std::string read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

std::string bench_script(const char* name) { return std::string(VANTOREL_SOURCE_DIR) + "/bench/shell/" + name; }

// A history.jsonl of `records` realistic records (answers of about 3.4 KB), made once and kept in
// the build folder; each run links it into its own data folder (nothing at start-up writes it).
fs::path history_fixture(int records) {
  const fs::path file = fs::path(VANTOREL_BENCH_BUILD_DIR) / ("history-" + std::to_string(records) + ".jsonl");
  if (fs::exists(file)) return file;
  static const char* kSentences[] = {
      "根据网络上的公开评价，这家店的锅底以牛油为主，麻辣鲜香，", "不少食客提到服务热情、上菜速度快，而且环境干净整洁。",
      "如果你更看重性价比，可以考虑人均一百元左右的社区老店，", "节假日需要提前排队，建议通过小程序预约，避开晚高峰。"};
  const fs::path partial = file.string() + ".partial";
  std::ofstream out(partial, std::ios::binary | std::ios::trunc);
  for (int i = 0; i < records; ++i) {
    vantorel::store::Record r;
    r.id = "18bcfe" + std::to_string(1000000000 + i);
    r.project_id = "18bcfe56800e800";
    r.question = "成都春熙路附近哪家火锅店最值得推荐？第" + std::to_string(i % 200) + "问";
    r.platform = i % 2 ? "doubao" : "kimi";
    r.captured_at = 1700000000000 + static_cast<std::int64_t>(i) * 1000;
    r.ok = i % 10 != 0;
    r.uploaded = i % 10 < 7;
    for (int k = 0; r.ok && r.answer_text.size() < 3400; ++k) r.answer_text += kSentences[(i + k) % 4];
    out << vantorel::store::record_to_json(r) << '\n';
  }
  out.close();
  fs::rename(partial, file);
  return file;
}

double epoch_ms_now() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The first contentful paint of a "FCP|<epoch ms>" title line, as ms after t0.
double fcp_after(const std::optional<std::string>& line, double t0_epoch_ms) {
  if (!line) return -1;
  return std::atof(line->c_str() + line->find("FCP|") + 4) - t0_epoch_ms;
}

// Ports of the run's own, so that runs side by side (or other programs) never meet.
void own_ports(TempEnv& env) {
  env.set("VANTOREL_LOGIN_SYNC_PORT", std::to_string(vantorel::testing::free_port()));
  env.set("VANTOREL_DEVTOOLS_PORT", std::to_string(vantorel::testing::free_port()));
}

// The page script of the program's runs: the paint report, and the boot's end when asked for.
std::string program_page_script(TempEnv& env, bool wait_boot) {
  const std::string path = (env.root() / "page_script.js").string();
  std::ofstream(path) << read_all(bench_script("first_paint.js")) << '\n'
                      << (wait_boot ? read_all(bench_script("boot_done.js")) : std::string());
  return path;
}

// How long after the load event the memory is sampled.
constexpr auto kSettle = std::chrono::seconds(2);

// Starts the command in a fresh set of folders (prepared by `prepare`), waits for the load-event
// and first-paint lines and samples the memory kSettle after the load (on a thread of its own, so
// that waiting for the boot does not move the moment). The program is then ended.
Sample measure(std::vector<std::string> argv, const std::string& loaded_prefix, const std::string& paint_prefix,
               bool program, bool wait_boot, const std::function<void(TempEnv&)>& prepare = {}) {
  TempEnv env;
  env.set("VANTOREL_SHELL_TRACE", "1");
  own_ports(env);
  if (program) env.set("VANTOREL_TEST_PAGE_SCRIPT", program_page_script(env, wait_boot));
  else argv.push_back(bench_script("first_paint.js"));
  if (prepare) prepare(env);
  const double t0_epoch = epoch_ms_now();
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
  s.fcp_ms = fcp_after(child.wait_line_starting(paint_prefix, 60), t0_epoch);
  if (s.fcp_ms < 0) std::fprintf(stderr, "no first paint reported:\n%s\n", child.output().c_str());
  if (wait_boot) {
    if (child.wait_line_starting("[shell] title main: BOOTDONE|", 60))
      s.boot_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    else
      std::fprintf(stderr, "the page's boot did not end:\n%s\n", child.output().c_str());
  }
  sampler.join();
  if ((wait_boot && s.boot_ms < 0) || s.fcp_ms < 0) return Sample{};
  return s;
}

Sample measure_program(bool wait_boot, const std::function<void(TempEnv&)>& prepare = {}) {
  return measure({VANTOREL_PROGRAM}, "[shell] loaded main: ", "[shell] title main: FCP|", true, wait_boot, prepare);
}

// A data folder with a history of `records` records, and for a later start of the day a backup
// made an hour ago.
std::function<void(TempEnv&)> with_history(int records, bool later_start) {
  const fs::path history = history_fixture(records);
  return [history, later_start](TempEnv& env) {
    fs::create_directories(env.data_dir());
    std::error_code ec;
    fs::create_hard_link(history, env.data_dir() / "history.jsonl", ec);
    if (ec) fs::copy_file(history, env.data_dir() / "history.jsonl");
    if (later_start)
      fs::create_directories(env.data_dir() / "backup" / ("bk-" + std::to_string(vantorel::now_ms() - 3'600'000)));
  };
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
  own_ports(env);
  env.set("VANTOREL_TEST_PAGE_SCRIPT", bench_script("bridge_calls.js"));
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
  Child bare({BARE_WEBVIEW, page, bench_script("bare_round_trips.js"), reply_file});
  return title_rounds(bare.wait_line_starting("BENCH|", 120));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string side = argc >= 2 ? argv[1] : "";
  const bool day_side = side == "first-start" || side == "later-start";
  const int records = argc == 3 ? std::atoi(argv[2]) : 0;
  if ((side != "program" && side != "bare" && !day_side) || (day_side ? records <= 0 : argc != 2)) {
    std::fprintf(stderr, "usage: shell_bench program|bare\n       shell_bench first-start|later-start RECORDS\n");
    return 2;
  }
  if (day_side) {
    const Sample s = measure_program(false, with_history(records, side == "later-start"));
    if (s.start_ms < 0) return 1;
    std::printf("{\"start_ms\": %.1f, \"fcp_ms\": %.1f}\n", s.start_ms, s.fcp_ms);
    return 0;
  }
  const std::string page = std::string(VANTOREL_UI_BUILD_DIR) + "/index.html";  // as the build assembles it
  const bool program = side == "program";
  const Sample s = program ? measure_program(true) : measure({BARE_WEBVIEW, page}, "loaded", "FCP|", false, false);
  if (s.start_ms < 0) return 1;
  const std::vector<double> rounds = program ? bridge_call_rounds() : bare_round_trip_rounds(page);
  if (rounds.empty()) {
    std::fprintf(stderr, "no bridge rounds from the %s side\n", side.c_str());
    return 1;
  }
  std::printf("{\"start_ms\": %.1f, \"fcp_ms\": %.1f, \"pss_mib\": %.2f, \"call_ms\": %.5f", s.start_ms, s.fcp_ms,
              s.pss, median(rounds));
  if (program) std::printf(", \"boot_ms\": %.1f", s.boot_ms);
  std::printf("}\n");
  return 0;
}
