// Peak memory and time of one big evaluation against a real headless Chromium: the page builds a
// string of the given size, and the program's client evaluates it, reading the reply as the page
// session does. The string can end with a lone surrogate ("surrogate", the text a chat page can
// hand back) or with a Chinese character ("two_byte": the same two-byte string inside the browser,
// which sends it more slowly than a one-byte one, but a plain reply to the reader).
// Prints the growth of the peak resident size over the string's size and the milliseconds of the
// call, as one JSON object. Usage: evaluate_memory_bench [MiB] [plain|two_byte|surrogate]
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "cdp/edge_launch.h"
#include "cdp/page.h"
#include "cdp/session.h"
#include "peak_memory.h"
#include "support/loopback_server.h"

namespace fs = std::filesystem;
using namespace vantorel;
using vantorel::bench::reset_peak;
using vantorel::bench::status_bytes;

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "evaluate_memory_bench: %s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const std::string odd = argc > 2 ? argv[2] : "plain";
  const std::map<std::string, std::string> endings = {{"plain", ""}, {"two_byte", " + '\\u4e2d'"},
                                                      {"surrogate", " + '\\ud800'"}};
  if (mib == 0 || !endings.count(odd)) fail("usage: evaluate_memory_bench [MiB] [plain|two_byte|surrogate]");

  std::string folder = (fs::temp_directory_path() / "vantorel-evaluate-bench-XXXXXX").string();
  if (!::mkdtemp(folder.data())) fail("no temporary folder");
  ::setenv("VANTOREL_EXE_DIR", folder.c_str(), 1);
  ::setenv("HOME", folder.c_str(), 1);
  ::setenv("VANTOREL_DEVTOOLS_PORT", std::to_string(testing::free_port()).c_str(), 1);
  ::setenv("VANTOREL_BROWSER_EXTRA_ARGS", "--disable-component-update --mute-audio --log-level=3", 1);
  {
    auto launch = cdp::launch_edge(true);
    if (!launch) fail(launch.error());
    auto session = cdp::cdp_connect(launch.value().port());
    if (!session) fail(session.error());
    const std::string expression = "'A'.repeat(" + std::to_string(mib << 20) + ")" + endings.at(odd);
    reset_peak();
    const double base = status_bytes("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    auto value = cdp::cdp_evaluate(session.value(), expression);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double peak = status_bytes("VmHWM") - base;
    if (!value) fail(value.error());
    if (!value.value().is_string() || value.value().get_ref<const std::string&>().size() < (mib << 20))
      fail("the evaluation did not give the string back");
    cdp::cdp_close(session.value());
    std::printf("{\"string_mib\": %zu, \"odd_value\": \"%s\", \"peak_x\": %.2f, \"peak_mb\": %.0f, \"evaluate_ms\": %.0f}\n",
                mib, odd.c_str(), peak / static_cast<double>(mib << 20), peak / 1e6, ms);
  }
  fs::remove_all(folder);
  return 0;
}
