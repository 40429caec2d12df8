// One full collect_ask against the fixture chat page with the real timings, done by the program's
// executor and by playwright-core (collect_playwright.js) on the same Chromium in the same run.
// Prints, per side, the median total and the overhead: the total minus the fixed waits of the
// collection (9 s navigation wait, 0.9 s pause, four 3 s poll intervals for an answer that is
// whole before the first read). Usage: collect_bench [rounds]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "cdp/http_local.h"
#include "collector/executor.h"
#include "platform/process.h"
#include "support/fixture_site.h"
#include "support/temp_env.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantorel::Json;

namespace {

constexpr double kFixedWaitsMs = 9000 + 900 + 4 * 3000;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "collect_bench: %s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  vantorel::testing::TempEnv env;
  vantorel::testing::FixtureSite site(env, VANTOREL_COLLECTOR_FIXTURES);
  site.serve("doubao", "chat_textarea.html");
  const std::string url = "https://127.0.0.1:" + std::to_string(site.server("doubao").port()) + "/chat/";

  const std::uint16_t port = vantorel::testing::free_port();
  std::vector<std::string> args = {"--remote-debugging-port=" + std::to_string(port),
                                   "--user-data-dir=" + (env.root() / "profile").string(), "--no-sandbox"};
  std::istringstream quiet(vantorel::testing::kTestBrowserSwitches);
  for (std::string s; quiet >> s;) args.push_back(s);
  args.push_back("about:blank");
  auto chromium = vantorel::platform::find_on_path("chromium");
  if (!chromium) fail("chromium is not installed");
  std::string error;
  auto pid = vantorel::platform::spawn_process(*chromium, args, &error);
  if (!pid) fail(error);
  for (int i = 0; i < 300 && vantorel::cdp::devtools_liveness(port, 1s) != vantorel::cdp::Liveness::alive; ++i)
    std::this_thread::sleep_for(100ms);
  env.set("VANTOREL_DEVTOOLS_PORT", std::to_string(port));

  std::vector<double> ours;
  for (int round = 0; round < rounds; ++round) {
    vantorel::jobs::Job job;
    job.id = "bench-" + std::to_string(round);
    job.type = "ai_ask";
    job.payload = Json{{"platform", "doubao"}, {"question", "哪个品牌好？"}};
    auto start = std::chrono::steady_clock::now();
    auto result = vantorel::collector::execute_job(job, env.root() / "jobs");
    ours.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (result.status != "done" || result.data["cited"].size() != 2) fail("the ask failed: " + result.error.value_or(""));
  }

  std::string command = "node '" + std::string(VANTOREL_BENCH_DIR) + "/collect_playwright.js' " + std::to_string(port) +
                        " '" + url + "' " + std::to_string(rounds) + " '" + (env.root() / "pw").string() + "'";
  FILE* p = ::popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  if (!p || ::pclose(p) != 0) fail("playwright-core run failed: " + out);
  Json theirs = Json::parse(out);
  vantorel::platform::terminate_and_reap(*pid, 5s);

  double ours_total = median(ours), theirs_total = theirs["total"].get<double>();
  Json report = {{"rounds", rounds},
                 {"fixed_waits_ms", kFixedWaitsMs},
                 {"vantorel_total_ms", ours_total},
                 {"vantorel_overhead_ms", ours_total - kFixedWaitsMs},
                 {"playwright_total_ms", theirs_total},
                 {"playwright_overhead_ms", theirs_total - kFixedWaitsMs}};
  std::printf("%s\n", report.dump(2).c_str());
}
