// Whole collect_ask runs against the fixture chat pages with the real timings, done in pairs on the
// same headless Chromium: first by the program's executor, then by playwright-core
// (collect_playwright.js, which connects to the browser for each of its asks and counts that in the
// ask, as the program's ask counts its own connection), the pairs going round the six platforms.
// Each step of each ask is
// recorded on both sides; the report gives per-step medians, each side's overhead (the total less
// the fixed waits: navigation wait, pause and one poll interval per read of the answer), the slow
// tail, the per-pair overhead ratios overall and per platform, and the load average before and
// after. Exits 3 when a goal is missed, 2 when a run fails.
// Usage: collect_bench [pairs (default 12)] [file for the raw figures as JSON]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "anchor_process.h"
#include "ask_figures.h"
#include "cdp/http_local.h"
#include "collector/collect_timing.h"
#include "collector/executor.h"
#include "core/step_timing.h"
#include "platform/process.h"
#include "support/fixture_site.h"
#include "support/temp_env.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantorel::Json;
using vantorel::bench::AskRecord;
using vantorel::testing::FixtureSite;

namespace {

double ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "collect_bench: %s\n", what.c_str());
  std::exit(2);
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// One ask by the program's executor, every step recorded.
AskRecord program_ask(const std::string& platform, int pair, const fs::path& jobs) {
  AskRecord record;
  record.platform = platform;
  vantorel::set_step_listener([&](std::string_view step, vantorel::StepDuration took) {
    record.steps[std::string(step)].push_back(ms(took));
  });
  vantorel::jobs::Job job;
  job.id = "bench-" + std::to_string(pair);
  job.type = "ai_ask";
  job.payload = Json{{"platform", platform}, {"question", "哪个品牌好？"}};
  auto start = std::chrono::steady_clock::now();
  auto result = vantorel::collector::execute_job(job, jobs);
  record.total_ms = ms(std::chrono::steady_clock::now() - start);
  vantorel::set_step_listener(nullptr);
  if (result.status != "done" || result.data["cited"].size() != 2)
    fail("the program's ask on " + platform + " failed: " + result.error.value_or(result.data.dump()));
  return record;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 12;
  const std::string raw_file = argc > 2 ? argv[2] : "";
  std::printf("load average before: %s\n", load_average().c_str());

  vantorel::testing::TempEnv env;
  vantorel::testing::FixtureSite site(env, VANTOREL_COLLECTOR_FIXTURES);
  const auto& ids = FixtureSite::ids();
  for (std::size_t i = 0; i < ids.size(); ++i) site.serve(ids[i], i % 2 == 0 ? "chat_textarea.html" : "chat_editable.html");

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

  const vantorel::collector::CollectTiming timing = vantorel::collector::collect_timing();
  const vantorel::bench::FixedWaits waits{static_cast<double>(timing.ask_navigation.count()),
                                          static_cast<double>(timing.fill_pause.count()),
                                          static_cast<double>(timing.poll_interval.count())};
  Json greeting;
  auto anchor = vantorel::bench::AnchorProcess::start(
      std::string(VANTOREL_BENCH_DIR) + "/collect_playwright.js",
      {std::to_string(port), (env.root() / "pw").string(), std::to_string(timing.ask_navigation.count()),
       std::to_string(timing.fill_pause.count()), std::to_string(timing.poll_interval.count()),
       std::to_string(timing.poll_limit.count())},
      &greeting, &error);
  if (!anchor) fail(error);

  std::vector<AskRecord> ours, theirs;
  for (int pair = 0; pair < pairs; ++pair) {
    const std::string& platform = ids[static_cast<std::size_t>(pair) % ids.size()];
    ours.push_back(program_ask(platform, pair, env.root() / "jobs"));
    const std::string url = "https://127.0.0.1:" + std::to_string(site.server(platform).port()) +
                            FixtureSite::chat_path(platform);
    auto line = anchor->request("pw-" + std::to_string(pair) + " " + url);
    if (!line || !line->contains("total_ms")) fail("the playwright-core side failed on " + platform);
    theirs.push_back(AskRecord::from_anchor(platform, *line));
    std::fprintf(stderr, "pair %d/%d %-8s program %.0f ms, playwright-core %.0f ms over the fixed waits\n", pair + 1,
                 pairs, platform.c_str(), ours.back().overhead_ms(waits), theirs.back().overhead_ms(waits));
  }
  anchor.reset();
  vantorel::platform::terminate_and_reap(*pid, 5s);

  std::printf("%d pairs (program, then playwright-core), fixed waits %.0f + %.0f + rounds x %.0f ms\n\n", pairs,
              waits.navigation_ms, waits.pause_ms, waits.poll_ms);
  auto report = vantorel::bench::pair_report(ours, theirs, waits);
  std::printf("%s", report.text.c_str());
  std::printf("load average after: %s\n", load_average().c_str());
  if (!raw_file.empty()) {
    Json raw = {{"program", Json::array()}, {"playwright", Json::array()}};
    for (const AskRecord& r : ours) raw["program"].push_back(r.to_json());
    for (const AskRecord& r : theirs) raw["playwright"].push_back(r.to_json());
    std::ofstream(raw_file) << raw.dump(1) << "\n";
  }
  return report.goals_met ? 0 : 3;
}
