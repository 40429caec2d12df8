// Calls answered long after they were made, in the real program with the real collection: the
// page's collections each take about a minute (the navigation wait is 45 s), one after the other,
// and nothing else calls the bridge meanwhile. The program must answer every call and keep running.
#include <gtest/gtest.h>

#include <string>

#include "gui_support.h"
#include "support/fixture_site.h"
#include "support/temp_env.h"

namespace vantorel::testing {
namespace {

TEST(LateAnswerGui, ThreeCollectionsAnsweredAMinuteLateThenAQuickCall) {
  TempEnv env;
  env.set("VANTOREL_SHELL_TRACE", "1");
  env.set("VANTOREL_TEST_PAGE_SCRIPT", std::string(VANTOREL_SOURCE_DIR) + "/tests/gui/pages/late_answers.js");
  env.set("VANTOREL_DEVTOOLS_PORT", std::to_string(free_port()));
  env.set("VANTOREL_BROWSER_EXTRA_ARGS", kTestBrowserSwitches);
  env.set("VANTOREL_COLLECT_NAV_WAIT_MS", "45000");
  FixtureSite site(env, std::string(VANTOREL_SOURCE_DIR) + "/tests/fixtures/collector");
  for (const char* id : {"doubao", "deepseek", "kimi"}) site.serve(id, "chat_long.html");  // 6,000-character answers

  Child program({VANTOREL_PROGRAM});
  auto title = program.wait_line_starting("[shell] title main: TEST|", 400);
  ASSERT_TRUE(title) << program.output();
  for (const char* id : {"doubao", "deepseek", "kimi"}) {
    const std::string answered = std::string("|") + id + "=done:answered@";
    auto at = title->find(answered);
    ASSERT_NE(at, std::string::npos) << *title;
    EXPECT_GE(std::stoi(title->substr(at + answered.size())), 45) << "each answer comes a minute after its call";
  }
  EXPECT_NE(title->find("|usage=[0,50]"), std::string::npos) << *title;
  EXPECT_EQ(program.wait_exit(3), std::nullopt) << "the program keeps running\n" << program.output();
}

}  // namespace
}  // namespace vantorel::testing
