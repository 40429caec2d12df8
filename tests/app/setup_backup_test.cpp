#include <gtest/gtest.h>

#include "app/setup.h"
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
    ASSERT_EQ(setup_app(app, {"vantorel"}), std::nullopt);
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string line = "[自动备份] " + (env.data_dir() / "backup" / "bk-1700000000000").string() + "\n";
    EXPECT_EQ(out.find(line) != std::string::npos, first) << out;
    EXPECT_EQ(out.find("[自动备份]") != std::string::npos, first) << out;
  }
  EXPECT_TRUE(std::filesystem::is_directory(env.data_dir() / "backup" / "bk-1700000000000"));
  set_time_source(nullptr);
}

}  // namespace
}  // namespace vantorel
