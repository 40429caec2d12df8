// Every JSON reader of the program on one object of small keys that fills the 16 MiB cap of the
// small files (about 1.4 million keys; less for a file whose own cap is lower), each timed in
// alternating pairs with the JSON library's plain reader (keys sorted in a tree) on the same text
// as its floor.
//
// Goal: every reader reads or refuses the text in well under a second: median under 500 ms, and
// the median of the per-pair ratios to the floor at most 1.25 (settings.json builds that same
// sorted tree from our strict reading, so it cannot be much faster than the floor). Exit status 3
// when a goal is missed.
//
//   many_keys_bench          (BENCH_PAIRS pairs per reader, default 10)
#include <cstdio>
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
#include "pairs.h"

namespace {

using namespace vantorel;
using testing::small_keys;

constexpr std::size_t kOneMiB = 1u << 20;  // the cap of device.json and auth.json

struct Reader {
  const char* name;
  std::function<void(const std::string&)> read;
  std::size_t cap = kSmallFileLimit;  // the largest file it reads
};

}  // namespace

int main() {
  const std::string keys = small_keys(kSmallFileLimit - 1024);
  const std::string text = "{" + keys + "}";
  const std::string record_line =
      R"({"id":"r","project_id":"p","question":"q","platform":"doubao","hit":true,"captured_at":1,)" + keys + "}";
  const std::string fact_line = R"({"id":"f","project_id":"p","kind":"k","title":"t","value":"v","created_at":1,)" +
                                keys + "}";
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

  std::printf("one object of small keys, up to 16 MiB; floor: the JSON library's plain reader\n");
  bench::print_header();
  bool met = true;
  for (const Reader& r : readers) {
    const std::string own = r.cap >= text.size() ? text : "{" + keys.substr(0, keys.rfind(',', r.cap - 1024)) + "}";
    auto pairs = bench::Pairs::measure(
        bench::pair_count(), [&] { return bench::time_ms([&] { r.read(own); }); },
        [&] { return bench::time_ms([&] { (void)SortedJson::parse(own); }); });
    char size[32];
    std::snprintf(size, sizeof size, " (%.1f MiB)", own.size() / 1048576.0);
    bench::print_pairs(r.name + std::string(size), pairs);
    if (bench::median(pairs.program) >= 500 || bench::median(bench::ratios(pairs)) > 1.25) {
      std::printf("  goal missed: median under 500 ms and ratio at most 1.25\n");
      met = false;
    }
  }
  return met ? 0 : 3;
}
