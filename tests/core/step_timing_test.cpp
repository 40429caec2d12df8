/*
 * Collects step names and durations through a listener, with one step nested in another, then
 * clears the listener and checks that later steps are not collected.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/step_timing.h"

namespace vantorel {
namespace {

using namespace std::chrono_literals;

TEST(StepTiming, StepsReachTheListenerAsTheyEndAndNothingOnceItIsCleared) {
  std::vector<std::pair<std::string, StepDuration>> heard;
  set_step_listener([&](std::string_view step, StepDuration took) { heard.emplace_back(step, took); });
  int value = timed_step("outer", [] {
    // The inner timer ends as the lambda returns, before the outer step does, so it is heard first
    // and its time lies within the outer one.
    StepTimer inner("inner");
    std::this_thread::sleep_for(5ms);
    return 7;
  });
  EXPECT_EQ(value, 7);
  timed_step("void", [] {});
  set_step_listener(nullptr);
  timed_step("unheard", [] {});
  report_step("unheard", 1ms);

  ASSERT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard[0].first, "inner");
  EXPECT_EQ(heard[1].first, "outer");
  EXPECT_EQ(heard[2].first, "void");
  EXPECT_GE(heard[0].second, 5ms);
  EXPECT_GE(heard[1].second, heard[0].second);
}

}  // namespace
}  // namespace vantorel
