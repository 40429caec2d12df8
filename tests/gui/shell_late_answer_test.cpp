// Calls answered from other threads long after they were made, through the real WebKitGTK bridge:
// answers spread over a minute and a half, with quiet spells of more than ten seconds in which the
// page makes no call at all.
#include "gui_support.h"
#include "shell_fixture.h"

namespace vantorel::testing {
namespace {

using LateAnswerTest = ShellFixture;

TEST_F(LateAnswerTest, ManyLateAnswersMixedWithQuickCallsEachReachTheirOwnCall) {
  on_report_ = [this](const PageReport& r) {
    if (r.name == "stress") shell_->quit(0);
  };
  ASSERT_EQ(run([this] { ASSERT_EQ(open_window("main", "stress", "gui-test/late_stress.html?count=40&spread=90000"), std::nullopt); },
                240000),
            0);
  auto got = reports_named("stress");
  ASSERT_EQ(got.size(), 1u);
  const Json& out = got[0].data;
  EXPECT_EQ(out.at("answered"), 40);
  EXPECT_EQ(out.at("wrong"), Json::array()) << "calls that got another call's answer, or a wrong one";
  EXPECT_EQ(out.at("quick"), 18);
  EXPECT_EQ(out.at("quickWrong"), 0);
}

}  // namespace
}  // namespace vantorel::testing
