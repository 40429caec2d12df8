// Every JSON reader of the program on one object of small keys that fills the 16 MiB cap of the
// small files (about 1.4 million keys; less for a file whose own cap is lower), each run paired
// with the JSON library's plain reader (keys sorted in a tree) on the same text as the anchor, the
// two interleaved.
//
// Goal: every reader reads or refuses the text in well under a second: median under 500 ms, and
// the median of the per-pair ratios to the anchor at most 1.25 (settings.json is the anchor's
// sorted tree built from our strict reading, so it cannot be much faster than the anchor).
//
//   many_keys_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "account/auth_file.h"
#include "app/app_prefs.h"
#include "app/settings_file.h"
#include "app/setup.h"
#include "core/fileio.h"
#include "core/json_read.h"
#include "device/device_info.h"
#include "job_engine/engine_state.h"
#include "notify_center/notify_center.h"
#include "store/fact.h"
#include "store/project.h"
#include "store/record.h"
#include "support/json_inputs.h"

namespace {

using namespace vantorel;
using testing::small_keys;

double ms_of(const std::function<void()>& work) {
  auto t0 = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

constexpr std::size_t kOneMiB = 1u << 20;  // the cap of device.json and auth.json

struct Reader {
  const char* name;
  std::function<void(const std::string&)> read;
  std::size_t cap = kSmallFileLimit;  // the largest file it reads
};

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  if (runs < 1) runs = 1;
  const std::string keys = small_keys(kSmallFileLimit - 1024);
  const std::string text = "{" + keys + "}";
  const std::string record_prefix =
      R"({"id":"r","project_id":"p","question":"q","platform":"doubao","hit":true,"captured_at":1,)";
  const std::string record_line = record_prefix + text.substr(1);
  const std::string fact_line = R"({"id":"f","project_id":"p","kind":"k","title":"t","value":"v","created_at":1,)" +
                                text.substr(1);
  const std::vector<Reader> readers = {
      {"parse_json_text", [](const std::string& t) { (void)parse_json_text(t); }},
      {"parse_json_strict", [](const std::string& t) { (void)parse_json_strict(t); }},
      {"command arguments", [](const std::string& t) { (void)parse_json_arguments(t); }},
      {"app.config.json", [](const std::string& t) { (void)entry_address_from_text(t); }},
      {"app.prefs.json", [](const std::string& t) { (void)close_action_from_text(t); }},
      {"notify.prefs.json", [](const std::string& t) { (void)prefs_from_file_text(t); }},
      {"settings.json", [](const std::string& t) { (void)settings_from_text(t); }, kSettingsFileCap},
      {"job_queue.json", [](const std::string& t) { (void)jobs::engine_state_from_text(t); }},
      {"device.json", [](const std::string& t) { (void)device::device_info_from_text(t); }, kOneMiB},
      {"auth.json", [](const std::string& t) { (void)auth_values_from_text(t); }, kOneMiB},
      {"projects.json", [](const std::string& t) { (void)store::projects_file_from_json(t); }},
      {"record line", [&](const std::string&) { (void)store::record_from_json(record_line); }},
      {"fact line", [&](const std::string&) { (void)store::fact_from_json(fact_line); }},
  };

  std::printf("one object of small keys; median of %d runs\n", runs);
  std::printf("%-20s %9s %10s %10s %8s  %s\n", "reader", "MiB", "ms", "anchor ms", "ratio", "goal");
  bool all_met = true;
  for (const Reader& r : readers) {
    const std::string own = r.cap >= text.size() ? text : "{" + keys.substr(0, keys.rfind(',', r.cap - 1024)) + "}";
    std::vector<double> ours, anchor, ratio;
    for (int i = 0; i < runs; ++i) {
      double a = ms_of([&] { (void)SortedJson::parse(own); });
      double o = ms_of([&] { r.read(own); });
      anchor.push_back(a);
      ours.push_back(o);
      ratio.push_back(o / a);
    }
    bool met = median(ours) < 500 && median(ratio) <= 1.25;
    all_met = all_met && met;
    std::printf("%-20s %9.1f %10.1f %10.1f %8.2f  %s\n", r.name, own.size() / 1048576.0, median(ours), median(anchor),
                median(ratio), met ? "met" : "MISSED");
  }
  std::printf("%s\n", all_met ? "every reader met the goal" : "some reader missed the goal");
  return all_met ? 0 : 1;
}
