// The shell's built-in operations as pages call them: the window capability decides, the program's
// own commands are not governed by it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/app_context.h"
#include "platform/fake_shell.h"
#include "webview/app_config.h"
#include "webview/builtin_ops.h"
#include "webview/window_capability.h"

namespace vantorel {
namespace {

// Collects the one answer of a call.
struct Answer : Responder {
  // answered stays false until ok or error runs, so a test can tell silence from a refusal.
  bool answered = false, succeeded = false;
  std::string text;
  void ok(std::string reply) override { answered = true, succeeded = true, text = std::move(reply); }
  void error(std::string e) override { answered = true, succeeded = false, text = std::move(e); }
};

// gtest builds a new fixture for each test, so window state carries over between the calls of one
// test but not between tests.
class BuiltinOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // login exists as a window too, so its refusal comes from the capability and not from a
    // missing window.
    for (const char* label : {"main", "settings", "login"}) {
      platform::WindowSpec spec;
      spec.label = label;
      shell_.create_window(spec);
    }
  }
  std::shared_ptr<Answer> call(const std::string& name, const std::string& label = "main",
                               const std::string& args = "{}") {
    auto answer = std::make_shared<Answer>();
    // The test and the operation share the answer; handled_ keeps the return value, which tells
    // whether the call was taken as a built-in one.
    handled_ = serve_builtin_call(app_, IpcCall{name, args, false, label}, answer);
    return answer;
  }
  // Declared before app_, which is constructed from it and so must also be destroyed first.
  platform::FakeShell shell_;
  App app_{shell_};
  bool handled_ = false;
};

TEST_F(BuiltinOpsTest, GrantedWindowOperationsActOnTheCallingWindow) {
  struct Row {
    const char* name;
    const char* label;
    const char* shell_call;  // what the shell was asked, "" for queries
    const char* reply;
  };
  // Order matters, as the rows share one shell: internal_toggle_maximize maximizes main, so
  // is_maximized replies true and the later toggle_maximize unmaximizes. In the same way
  // is_minimized is true for settings because of the minimize row.
  const Row rows[] = {
      {"plugin:window|start_dragging", "main", "drag main", "null"},
      {"plugin:window|minimize", "settings", "minimize settings", "null"},
      {"plugin:window|internal_toggle_maximize", "main", "maximize main", "null"},
      {"plugin:window|is_maximized", "main", "", "true"},
      {"plugin:window|toggle_maximize", "main", "unmaximize main", "null"},
      {"plugin:window|is_minimized", "settings", "", "true"},
      {"plugin:window|close", "main", "close main", "null"},
      {"plugin:event|listen", "main", "", "null"},
      {"plugin:app|version", "settings", "", "\"2.0.0\""},
      {"plugin:app|identifier", "main", "", "\"cn.talvern.vantorel\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Drops the previous row's calls only; the windows keep their state.
    shell_.calls.clear();
    auto answer = call(row.name, row.label);
    EXPECT_TRUE(handled_);
    ASSERT_TRUE(answer->answered);
    EXPECT_TRUE(answer->succeeded) << answer->text;
    EXPECT_EQ(answer->text, row.reply);
    if (*row.shell_call) EXPECT_EQ(shell_.calls, std::vector<std::string>{row.shell_call});
    else EXPECT_TRUE(shell_.calls.empty());
  }
}

TEST_F(BuiltinOpsTest, OperationsOutsideTheCapabilityAreRefused) {
  struct Row {
    const char* name;
    const char* label;
    const char* error;
  };
  // The error joins both halves of the name with a dot, so plugin:window, which has no bar, leaves
  // the operation empty and gives "window.".
  const Row rows[] = {
      {"plugin:window|set_position", "main", "window.set_position not allowed on window \"main\""},
      {"plugin:window|set_size", "settings", "window.set_size not allowed on window \"settings\""},
      {"plugin:notification|notify", "main", "notification.notify not allowed on window \"main\""},
      {"plugin:autostart|enable", "main", "autostart.enable not allowed on window \"main\""},
      {"plugin:dialog|message", "main", "dialog.message not allowed on window \"main\""},
      {"plugin:window", "main", "window. not allowed on window \"main\""},
      // Windows outside the capability get nothing, not even what main may do.
      {"plugin:window|minimize", "login", "window.minimize not allowed on window \"login\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    shell_.calls.clear();
    auto answer = call(row.name, row.label);
    EXPECT_TRUE(handled_);
    ASSERT_TRUE(answer->answered);
    EXPECT_FALSE(answer->succeeded);
    EXPECT_EQ(answer->text, row.error);
    EXPECT_TRUE(shell_.calls.empty()) << "a refused operation does nothing";
  }
  // Granted, but not offered by this shell: the unknown-command text.
  auto menu = call("plugin:menu|new");
  // This failure has the full command name instead of "not allowed", which shows that the
  // capability check was passed.
  EXPECT_FALSE(menu->succeeded);
  EXPECT_EQ(menu->text, "Command plugin:menu|new not found");
}

TEST_F(BuiltinOpsTest, TheProgramsOwnCommandsAreLeftToTheDispatcher) {
  // Near misses of the prefix are included: an underscore for the colon, a capital P, and an empty
  // name. Matching is therefore case-sensitive.
  for (const char* name : {"win_minimize", "v2_projects", "plugin_window", "Plugin:window|minimize", ""}) {
    SCOPED_TRACE(name);
    auto answer = call(name);
    // An unhandled call must leave the responder untouched, so that the dispatcher can give the
    // one answer.
    EXPECT_FALSE(handled_);
    EXPECT_FALSE(answer->answered);
  }
}

TEST(WindowCapability, GrantsTheListedOperationsOnly) {
  // Pins the size of the whole list, so adding or removing a grant needs a new number here.
  EXPECT_EQ(granted_operations().size(), 97u);
  EXPECT_TRUE(capability_allows("main", {"window", "start_dragging"}));
  EXPECT_TRUE(capability_allows("settings", {"tray", "set_tooltip"}));
  EXPECT_FALSE(capability_allows("main", {"window", "set_title"}));
  EXPECT_FALSE(capability_allows("main", {"window", ""}));
  // main may listen to events, so here the label alone decides.
  EXPECT_FALSE(capability_allows("ai-embed", {"event", "listen"}));
}

TEST(AppConfig, NamesTheProgramAndIconsThatExist) {
  const AppConfig& c = app_config();
  EXPECT_EQ(c.identifier, "cn.talvern.vantorel");
  EXPECT_EQ(c.product_name, "Vantorel");
  EXPECT_EQ(c.version, "2.0.0");
  EXPECT_EQ(c.frontend_dist, "../ui");
  for (const auto& icon : c.bundle_icons) {
    SCOPED_TRACE(icon);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(VANTOREL_SOURCE_DIR) / "ui" / icon));
  }
}

}  // namespace
}  // namespace vantorel
