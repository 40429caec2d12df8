// The real program collects through a visible Chromium under the virtual X server, and its window
// keeps answering other commands while the collection runs on the job worker.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gui_support.h"
#include "support/fixture_site.h"
#include "support/temp_env.h"

namespace vantorel::testing {
namespace {

TEST(CollectGui, AnAskInAVisibleBrowserLeavesTheWindowAnswering) {
  TempEnv env;
  env.set("VANTOREL_SHELL_TRACE", "1");
  env.set("VANTOREL_TEST_PAGE_SCRIPT", std::string(VANTOREL_SOURCE_DIR) + "/tests/gui/pages/ask_while_collecting.js");
  env.set("VANTOREL_DEVTOOLS_PORT", std::to_string(free_port()));
  // A visible browser (no headless switch) that trusts the fixture's certificate.
  env.set("VANTOREL_BROWSER_EXTRA_ARGS", "--ignore-certificate-errors --no-first-run --disable-sync "
                                         "--disable-background-networking --disable-component-update");
  env.set("VANTOREL_COLLECT_NAV_WAIT_MS", "2000");
  env.set("VANTOREL_COLLECT_PAUSE_MS", "200");
  env.set("VANTOREL_COLLECT_POLL_MS", "500");
  FixtureSite site(env, std::string(VANTOREL_SOURCE_DIR) + "/tests/fixtures/collector");
  site.serve("doubao", "chat_textarea.html");

  Child program({VANTOREL_PROGRAM});
  auto title = program.wait_line_starting("[shell] title main: TEST|", 90);
  ASSERT_TRUE(title) << program.output();
  EXPECT_NE(title->find("|usage=[0,50]|while_asking=true|"), std::string::npos) << *title;
  EXPECT_NE(title->find("|status=done|cited=[\"https://source.example/report\",\"https://news.example/item?id=7\"]|"),
            std::string::npos)
      << *title;
  auto at = title->find("usage_ms=");
  ASSERT_NE(at, std::string::npos);
  EXPECT_LT(std::stoi(title->substr(at + 9)), 1000) << "the other command waited for the collection";
  auto shot = title->substr(title->find("|shot=") + 6);
  EXPECT_TRUE(std::filesystem::exists(shot)) << shot;
  EXPECT_FALSE(site.server("doubao").posted().empty());
  // Kept with the test output (outside the build folder) for a look at what the browser showed.
  std::error_code ec;
  auto out = std::filesystem::temp_directory_path() / "vantorel-test-output";
  std::filesystem::create_directories(out, ec);
  std::filesystem::copy_file(shot, out / "collect_gui_visible_browser.png",
                             std::filesystem::copy_options::overwrite_existing, ec);
}

}  // namespace
}  // namespace vantorel::testing
