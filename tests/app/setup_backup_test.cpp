#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/setup.h"
#include "run_setup.h"
#include "core/clock.h"
#include "platform/app_context.h"
#include "platform/fake_shell.h"
#include "support/temp_env.h"

namespace vantorel {
namespace {

TEST(SetupBackup, TheDailyBackupIsMadeAndLoggedOncePerDay) {
  testing::TempEnv env;
  set_time_source([] { return std::int64_t{1700000000000} * 10000 + kFileTimeOfUnixEpoch; });
  for (bool first : {true, false}) {
    SCOPED_TRACE(first);
    platform::FakeShell shell;
    App app(shell);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(testing::run_setup(app, {"vantorel"}), std::nullopt);
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string line = "[自动备份] " + (env.data_dir() / "backup" / "bk-1700000000000").string() + "\n";
    EXPECT_EQ(out.find(line) != std::string::npos, first) << out;
    EXPECT_EQ(out.find("[自动备份]") != std::string::npos, first) << out;
  }
  EXPECT_TRUE(std::filesystem::is_directory(env.data_dir() / "backup" / "bk-1700000000000"));
  set_time_source(nullptr);
}

// The main window's page is asked for before anything that only later commands need: setup returns
// with the window made and the rest still to come; the tray icon is built on the main thread (the
// posted work) once the worker's steps are over, and then setup reports that it is done.
TEST(SetupOrder, ThePageIsAskedForFirstAndTheTrayComesBackToTheMainThread) {
  testing::TempEnv env;
  auto& shell = *new platform::FakeShell;  // setup's threads hold on to them
  auto& app = *new App(shell);
  shell.queue_posts = true;
  std::atomic<bool> done{false};
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(setup_app(app, {"vantorel"}, [&](std::optional<std::string> error) {
              EXPECT_EQ(error, std::nullopt);
              done = true;
            }),
            std::nullopt);
  EXPECT_TRUE(shell.windows.count("main"));
  EXPECT_FALSE(shell.tray) << "the tray waits for the main thread";
  for (int i = 0; i < 3000 && !done; ++i) {
    shell.run_posted();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(done);
  EXPECT_TRUE(shell.tray);
  EXPECT_NE(out.find("[界面] index.html 从内置页面加载"), std::string::npos) << out;
}

}  // namespace
}  // namespace vantorel
