// Times the DevTools client's steps against a real headless Chromium on a loopback fixture page:
// launch until the port answers, connect (tab, WebSocket, three enable calls), one evaluate round
// trip, one full-page screenshot written as PNG. Prints the median of each step in milliseconds
// as one JSON object. Usage: cdp_bench [rounds]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cdp/edge_launch.h"
#include "cdp/page.h"
#include "cdp/session.h"
#include "support/loopback_server.h"

namespace fs = std::filesystem;
using namespace vantorel;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "cdp_bench: %s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int evaluations = 50;

  std::string tmpl = (fs::temp_directory_path() / "vantorel-cdp-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) fail("no temporary folder");
  const fs::path root = tmpl;
  ::setenv("VANTOREL_EXE_DIR", root.c_str(), 1);
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("VANTOREL_DEVTOOLS_PORT", std::to_string(testing::free_port()).c_str(), 1);
  ::setenv("VANTOREL_BROWSER_EXTRA_ARGS", "--disable-component-update --mute-audio --log-level=3", 1);

  testing::StaticFileServer pages(VANTOREL_CDP_FIXTURES);
  const std::string url = pages.url("/page.html");
  std::map<std::string, std::vector<double>> samples;

  for (int round = 0; round < rounds; ++round) {
    fs::remove_all(root / "edge-profile");  // a fresh profile each round, as on a first start
    auto t = Clock::now();
    auto launch = cdp::launch_edge(true);
    if (!launch) fail(launch.error());
    if (launch.value().reused()) fail("a browser already answers on the benchmark's port");
    samples["launch_to_alive"].push_back(ms_since(t));

    t = Clock::now();
    auto session = cdp::cdp_connect(launch.value().port());
    if (!session) fail(session.error());
    samples["connect"].push_back(ms_since(t));
    cdp::CdpSession& s = session.value();

    if (auto err = cdp::cdp_navigate(s, url, std::chrono::milliseconds(0))) fail(*err);
    for (int i = 0; i < 200; ++i) {
      auto state = cdp::cdp_evaluate(s, "document.readyState");
      if (state.ok() && state.value() == "complete") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    for (int i = 0; i < evaluations; ++i) {
      t = Clock::now();
      auto v = cdp::cdp_evaluate(s, "1+1");
      samples["evaluate"].push_back(ms_since(t));
      if (!v || v.value() != 2) fail("evaluate gave a wrong answer");
    }

    t = Clock::now();
    if (auto err = cdp::cdp_save_screenshot(s, root / "shot.png")) fail(*err);
    samples["screenshot"].push_back(ms_since(t));

    cdp::cdp_close(s);
  }  // each launch is released at the end of its round

  nlohmann::json out = nlohmann::json::object();
  for (const auto& [step, values] : samples) out[step] = median(values);
  out["rounds"] = rounds;
  std::printf("%s\n", out.dump().c_str());
  fs::remove_all(root);
  return 0;
}
