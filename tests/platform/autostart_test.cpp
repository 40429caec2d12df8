/*
 * Checks the desktop entry that starts the program at login: its path and text, the quoting of its
 * Exec line, and when it counts as enabled. enable and disable return nullopt on success, and
 * TempEnv supplies the config folder.
 */
#include <gtest/gtest.h>

#include "platform/autostart.h"
#include "support/temp_env.h"

namespace vantorel::platform {
namespace {

TEST(Autostart, EnableWritesAnEntryThatStartsMinimized) {
  testing::TempEnv env;
  Autostart a("cn.test.app", "Test", "/opt/My App/vantorel");
  EXPECT_EQ(a.entry_path(), env.config_home() / "autostart" / "cn.test.app.desktop");
  EXPECT_EQ(a.is_enabled(), false);
  ASSERT_EQ(a.enable(), std::nullopt);
  EXPECT_EQ(a.is_enabled(), true);
  EXPECT_EQ(testing::read_text(a.entry_path()),
            "[Desktop Entry]\nType=Application\nName=Test\nExec=\"/opt/My App/vantorel\" --minimized\n"
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
  ASSERT_EQ(a.disable(), std::nullopt);
  EXPECT_EQ(a.is_enabled(), false);
  EXPECT_EQ(a.disable(), std::nullopt);  // already off
}

TEST(Autostart, ExecLineQuoting) {
  EXPECT_EQ(Autostart::exec_line("/a/b"), "\"/a/b\" --minimized");
  // The dollar sign, double quote and backquote each get two backslashes, because a desktop file's
  // string escapes are undone before the Exec quoting is read. The percent sign is doubled since a
  // single one starts a field code.
  EXPECT_EQ(Autostart::exec_line("/a/$x\"y`z\\w%"), "\"/a/\\\\$x\\\\\"y\\\\`z\\\\\\w%%\" --minimized");
}

// An entry file that exists is not enough: either switch-off key disables it, and so does a
// missing [Desktop Entry] group.
TEST(Autostart, EntriesSwitchedOffElsewhereCountAsDisabled) {
  testing::TempEnv env;
  Autostart a("cn.test.app", "Test", "/x");
  const std::pair<const char*, bool> cases[] = {
      {"[Desktop Entry]\nExec=/x --minimized\n", true},
      {"[Desktop Entry]\nExec=/x\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=/x\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Other]\nExec=/x\n", false},
  };
  for (const auto& [text, enabled] : cases) {
    SCOPED_TRACE(text);
    testing::write_text(a.entry_path(), text);
    EXPECT_EQ(a.is_enabled(), enabled);
  }
}

}  // namespace
}  // namespace vantorel::platform
