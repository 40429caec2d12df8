/*
 * Drives start-up, the close prompt, the tray and the window commands against a fake shell, and
 * checks what they ask of it. Input enters through run_setup, on_close_request, on_tray_menu or
 * the dispatcher; the results are read from the shell's windows, calls, dialogs, scripts,
 * processes and quit code. Stored choices, the device id and the autostart entry are real files in
 * temporary folders, so a later call sees what an earlier one wrote. Many actions need the main
 * window, which a test must open first unless it runs setup or checks the case without one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/app_context.h"
#include "app/app_prefs.h"
#include "app/close_prompt.h"
#include "app/main_window.h"
#include "app/setup.h"
#include "run_setup.h"
#include "app/shell_commands.h"
#include "app/tray.h"
#include "platform/fake_shell.h"
#include "support/temp_env.h"

namespace vantorel {
namespace {

using testing::TempEnv;
using testing::read_text;
using testing::write_text;

// It has no slash at the end, so the tests can tell where the code adds one and where it passes
// the address on unchanged.
const char* kConsole = "https://console.test/console";

// Registers the shell commands but creates no window, so that each test can choose between a
// visible, a hidden and a missing main window.
class ShellAppTest : public ::testing::Test {
 protected:
  ShellAppTest() {
    env.set("VANTOREL_CONSOLE_URL", kConsole);
    env.set("VANTOREL_SERVICE_SITE", "site.test");
    register_shell_commands(app);
  }
  void open_main(bool visible = true) { shell.create_window(main_window_spec(visible)); }
  std::string prefs_file() { return read_text(env.exe_dir() / "app.prefs.json"); }
  // A reference to the live list, so it shows scripts added later. It throws when there is no main
  // window.
  const std::vector<std::string>& main_scripts() { return shell.windows.at("main").scripts; }

  // Members are built in this order and destroyed in reverse: the environment is in place before
  // the app exists, and the app is gone before the shell it was given.
  TempEnv env;
  platform::FakeShell shell;
  App app{shell};
};

TEST(EntryAddress, AppConfigTable) {
  TempEnv env;
  env.set("VANTOREL_CONSOLE_URL", kConsole);
  // An accepted url has its trailing slashes reduced to exactly one. The test for a usable url is
  // just the four lower-case bytes "http" at its start, so "http" alone passes and becomes
  // "http/", while "HTTPS:" and "htt" fall back. The fallback address gets no slash.
  struct Case {
    const char* name;
    const char* file;  // nullptr: no app.config.json
    std::string expected;
  } cases[] = {
      {"no file", nullptr, kConsole},
      {"three slashes", R"({"url":"https://a.test/x///"})", "https://a.test/x/"},
      {"no slash", R"({"url":"http://b.test"})", "http://b.test/"},
      {"exactly http", R"({"url":"http"})", "http/"},
      {"capitals", R"({"url":"HTTPS://a.test"})", kConsole},
      {"other scheme", R"({"url":"ftp://a.test"})", kConsole},
      {"number", R"({"url":42})", kConsole},
      {"three bytes", R"({"url":"htt"})", kConsole},
      {"array", R"(["https://a.test"])", kConsole},
      {"not json", "url=https://a.test", kConsole},
      {"no url key", R"({"href":"https://a.test"})", kConsole},
      {"byte-order mark", "\xEF\xBB\xBF{\"url\":\"https://a.test\"}", kConsole},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the file of the case before, so that the "no file" case really has none in any order
    // of the table.
    std::filesystem::remove(env.exe_dir() / "app.config.json");
    if (c.file) write_text(env.exe_dir() / "app.config.json", c.file);
    EXPECT_EQ(entry_address(env.exe_dir()), c.expected);
  }
  // With no program folder known there is no file to look for, and the fallback address is used.
  EXPECT_EQ(entry_address(std::nullopt), kConsole);
}

TEST(StartedMinimized, OnlyTheExactArgument) {
  EXPECT_TRUE(started_minimized({"vantorel", "--minimized"}));
  // Every element is looked at, including the first, which normally is the program's own name.
  EXPECT_TRUE(started_minimized({"--minimized"}));
  EXPECT_FALSE(started_minimized({"vantorel"}));
  EXPECT_FALSE(started_minimized({"vantorel", "--MINIMIZED"}));
  EXPECT_FALSE(started_minimized({"vantorel", "--minimized=1"}));
}

TEST_F(ShellAppTest, SetupCreatesTheHiddenOrShownMainWindowAndTray) {
  for (bool minimized : {false, true}) {
    SCOPED_TRACE(minimized);
    // A shell and an app for each round, because the window and the tray of the first round would
    // otherwise be found by the second.
    platform::FakeShell s;
    App a(s);
    std::vector<std::string> argv = {"vantorel"};
    if (minimized) argv.push_back("--minimized");
    ASSERT_EQ(testing::run_setup(a, argv), std::nullopt);
    const auto& w = s.windows.at("main");
    EXPECT_EQ(w.visible, !minimized);
    EXPECT_EQ(w.spec.title, "Vantorel");
    EXPECT_EQ(w.spec.page, "index.html");
    EXPECT_EQ(w.spec.width, 1330);
    EXPECT_EQ(w.spec.height, 820);
    EXPECT_EQ(w.spec.min_width, 1180);
    EXPECT_EQ(w.spec.min_height, 720);
    EXPECT_FALSE(w.spec.decorated);
    EXPECT_TRUE(w.spec.centred);
    EXPECT_TRUE(w.spec.extra_browser_args);
    ASSERT_TRUE(s.tray);
    EXPECT_EQ(s.tray->id, "main");
    EXPECT_EQ(s.tray->tooltip, "Vantorel · 每天 3 件事");
    std::vector<std::string> menu;
    // Turns the menu into text, with "-" for a separator, so that order, ids and labels are
    // compared in one step.
    for (const auto& e : s.tray->menu) menu.push_back(e.separator ? "-" : e.id + ":" + e.text);
    EXPECT_EQ(menu, (std::vector<std::string>{"open:打开工作台", "-", "settings:提醒设置", "-",
                                              "autostart:开机自动启动", "-", "quit:退出"}));
    // Index 4 is the autostart entry, counting both separators before it. It can be ticked but is
    // not, since nothing is registered in the temporary environment.
    EXPECT_TRUE(s.tray->menu[4].check);
    EXPECT_FALSE(s.tray->menu[4].checked);
  }
}

// Setup's log lines, in their order: the backup (only when one was made), the device id, the entry
// address and the page line; the second start of the day makes no backup and logs none.
TEST_F(ShellAppTest, SetupLogsItsLinesInOrder) {
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    // Kept for the life of the process: setup's threads (title probe, reminder) hold on to them.
    auto& s = *new platform::FakeShell;
    auto& a = *new App(s);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(testing::run_setup(a, {"vantorel"}), std::nullopt);
    std::istringstream out(::testing::internal::GetCapturedStdout());
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    // Read after setup has run, because the fixture writes no device_id.txt and the file exists
    // only then.
    std::vector<std::string> expected = {"[设备] " + read_text(env.data_dir() / "device_id.txt"),
                                         std::string("[Vantorel] 入口地址：") + kConsole,
                                         "[界面] index.html 从内置页面加载"};
    if (start == 1) {
      ASSERT_FALSE(lines.empty());
      // The clock is not frozen here, so the number after "bk-" is unknown. The line is checked by
      // its beginning and then put into the expected list as it is, which leaves the comparison
      // below to check the order.
      EXPECT_EQ(lines[0].rfind("[自动备份] " + (env.data_dir() / "backup" / "bk-").string(), 0), 0u) << lines[0];
      expected.insert(expected.begin(), lines[0]);
    }
    EXPECT_EQ(lines, expected);
  }
}

// The title probe runs about 4 s after setup, not before.
TEST_F(ShellAppTest, SetupStartsTheTitleProbeAfterFourSeconds) {
  ASSERT_EQ(testing::run_setup(app, {"vantorel"}), std::nullopt);
  // Looks at the list again on each call, since the probe adds its script from outside this test's
  // flow.
  auto probed = [&] {
    const auto& scripts = main_scripts();
    return std::find(scripts.begin(), scripts.end(), kTitleProbeScript) != scripts.end();
  };
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  EXPECT_FALSE(probed()) << "the probe ran before its 4 s";
  // Polls for up to 10 s, so a slow machine does not fail the test, while a normal run ends soon
  // after the probe.
  while (!probed() && std::chrono::steady_clock::now() - started < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(probed());
  // The probe's wait begins inside setup, slightly before this measurement starts, so the lower
  // limit is 3900 ms and not the full 4000.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3900));
}

TEST_F(ShellAppTest, SetupFailsWhenTheWindowCannotBeCreated) {
  // The error of the window step must come back unchanged, and the steps after it, such as the
  // tray, must not happen.
  shell.fail_create_window = true;
  EXPECT_EQ(testing::run_setup(app, {"vantorel"}), "window could not be created");
  EXPECT_FALSE(shell.tray);
}

TEST_F(ShellAppTest, TitleProbeEvaluatesTheScriptOnTheMainThread) {
  open_main();
  // Posted work now waits until run_posted(). The script list being empty before that call and
  // filled after it shows that the probe posts its script and does not evaluate it on its own
  // thread.
  shell.queue_posts = true;
  title_probe_thread(app, std::chrono::milliseconds(0));
  EXPECT_TRUE(main_scripts().empty());
  shell.run_posted();
  ASSERT_EQ(main_scripts().size(), 1u);
  EXPECT_EQ(main_scripts()[0], kTitleProbeScript);
}

TEST_F(ShellAppTest, ClosePromptRemembersTheAnswer) {
  open_main();
  // Fresh install: the prompt asks, the window stays open meanwhile.
  EXPECT_TRUE(on_close_request(app, "main"));
  ASSERT_EQ(shell.dialogs.size(), 1u);
  EXPECT_EQ(shell.dialogs[0].title, "Vantorel");
  EXPECT_EQ(shell.dialogs[0].text,
            "关闭后，程序会继续待在右下角托盘里，每天提醒你处理「今天的 3 件事」。\n\n"
            "你想怎么关闭？（记住你的选择，以后不再询问）");
  EXPECT_EQ(shell.dialogs[0].accept, "缩小到托盘");
  EXPECT_EQ(shell.dialogs[0].cancel, "直接退出");
  EXPECT_TRUE(shell.windows["main"].visible);
  // Stands for the first button. The answer is both written to the file and carried out, here by
  // hiding the window.
  shell.dialogs[0].done(true);
  EXPECT_EQ(prefs_file(), "{\n  \"closeAction\": \"tray\"\n}\n");
  EXPECT_FALSE(shell.windows["main"].visible);

  // Later requests act on the stored choice without a prompt.
  show_main_window(app);
  // The window was shown again first, so that hiding it proves the stored choice was acted on. The
  // dialog count stays at one because no second prompt appears.
  EXPECT_TRUE(on_close_request(app, "main"));
  EXPECT_EQ(shell.dialogs.size(), 1u);
  EXPECT_FALSE(shell.windows["main"].visible);
  EXPECT_FALSE(shell.quit_code);
}

TEST_F(ShellAppTest, ClosePromptExitAndStoredChoices) {
  open_main();
  on_close_request(app, "main");
  shell.dialogs.back().done(false);  // second button, or the box closed
  EXPECT_EQ(prefs_file(), "{\n  \"closeAction\": \"exit\"\n}\n");
  EXPECT_EQ(shell.quit_code, 0);

  // Only the exact strings "exit" and "tray" in a readable JSON object count; everything else asks
  // again. Further keys such as "x" do no harm.
  struct Case {
    const char* name;
    const char* file;
    const char* outcome;  // "prompt", "hide" or "quit"
  } cases[] = {
      {"exit", R"({"closeAction":"exit"})", "quit"},
      {"tray", R"({"closeAction":"tray","x":1})", "hide"},
      {"capital Tray", R"({"closeAction":"Tray"})", "prompt"},
      {"number", R"({"closeAction":1})", "prompt"},
      {"not json", "tray", "prompt"},
      {"array", R"(["tray"])", "prompt"},
      {"byte-order mark", "\xEF\xBB\xBF{\"closeAction\":\"tray\"}", "prompt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FakeShell s;
    App a(s);
    s.create_window(main_window_spec(true));
    write_text(env.exe_dir() / "app.prefs.json", c.file);
    EXPECT_TRUE(on_close_request(a, "main"));
    // The order of the tests matters: a dialog comes first, then a quit, then the hidden window. A
    // window that is still visible with neither of the others gives "?", which matches no case and
    // so fails.
    std::string outcome = !s.dialogs.empty() ? "prompt" : s.quit_code ? "quit" : s.windows["main"].visible ? "?" : "hide";
    EXPECT_EQ(outcome, c.outcome);
  }
  // The settings window always closes normally.
  EXPECT_FALSE(on_close_request(app, "settings"));
}

TEST_F(ShellAppTest, PrefsWriteFailureStillCarriesOutTheAnswer) {
  open_main();
  // Points the program folder to one that does not exist, so the choice cannot be saved. The
  // window must hide all the same, and with nothing stored the next request has to ask again.
  env.set("VANTOREL_EXE_DIR", (env.root() / "missing" / "dir").string());
  on_close_request(app, "main");
  shell.dialogs.back().done(true);
  EXPECT_FALSE(shell.windows["main"].visible);
  EXPECT_EQ(read_close_action(), std::nullopt);
}

TEST_F(ShellAppTest, TrayClicks) {
  // No main window: "open" and "settings" do nothing.
  on_tray_menu(app, "open");
  on_tray_menu(app, "settings");
  EXPECT_TRUE(shell.calls.empty());

  // Starts hidden, so the click has to show the window before the script runs. The calls are
  // compared in order: show, unminimize, focus, then the script.
  open_main(false);
  shell.calls.clear();
  on_tray_menu(app, "settings");
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"show main", "unminimize main", "focus main", "eval main"}));
  EXPECT_EQ(main_scripts().back(),
            "(function(){var el=document.querySelector('.nav-item[data-pane=\"me\"]');if(el)el.click();})();");
  on_tray_menu(app, "open");
  EXPECT_NE(main_scripts().back().find("data-pane=\"console\""), std::string::npos);

  // An unknown id must not fall through to another action, least of all to quitting.
  on_tray_menu(app, "unknown");
  EXPECT_FALSE(shell.quit_code);
  on_tray_menu(app, "quit");
  EXPECT_EQ(shell.quit_code, 0);
}

TEST_F(ShellAppTest, TrayAutostartToggles) {
  // This object is not the one the click uses, so the two can agree only through the entry on
  // disk, which is_enabled() reads anew each time.
  auto autostart = program_autostart();
  on_tray_menu(app, "autostart");
  EXPECT_EQ(autostart.is_enabled(), true);
  on_tray_menu(app, "autostart");
  EXPECT_EQ(autostart.is_enabled(), false);
  // A registration that cannot be read counts as disabled: the click enables it (the entry is a
  // link to a folder, which the new entry file replaces).
  std::filesystem::create_directories(env.root() / "elsewhere");
  std::filesystem::create_directory_symlink(env.root() / "elsewhere", autostart.entry_path());
  // An empty optional means that the state cannot be told, which is different from false. The
  // click treats both alike and enables.
  EXPECT_EQ(autostart.is_enabled(), std::nullopt);
  on_tray_menu(app, "autostart");
  EXPECT_EQ(autostart.is_enabled(), true);
  // Enabling that fails (a folder is in the way) is ignored.
  std::filesystem::remove(autostart.entry_path());
  std::filesystem::create_directories(autostart.entry_path());
  // The folder still stands at the entry's path afterwards, so the state remains unreadable, and
  // the failure neither throws nor quits.
  on_tray_menu(app, "autostart");
  EXPECT_EQ(autostart.is_enabled(), std::nullopt);
  EXPECT_FALSE(shell.quit_code);
}

TEST_F(ShellAppTest, OpenLinkEscapesAndStripsControls) {
  EXPECT_EQ(app.dispatcher().call("open_link", std::string(R"({"link":"https://x.test"})")).reply_json, "null");
  EXPECT_TRUE(shell.calls.empty());  // no main window: nothing happens

  open_main(false);
  // An empty link only brings the window forward. A link made up of control characters is not
  // empty when that is decided, so its script still runs, with an empty address. Quotes and
  // backslashes are escaped, U+200B is written as an escape, and Chinese text stays as it is.
  struct Case {
    const char* link;
    const char* script;  // nullptr: no script, only brought forward
  } cases[] = {
      {"", nullptr},
      {"\x01\x1f\x7f\xc2\x80", "try{location.href=\"\";}catch(e){}"},
      {"https://a.test/?q=\"x\"\\y", "try{location.href=\"https://a.test/?q=\\\"x\\\"\\\\y\";}catch(e){}"},
      {"https://a.test/\n中文\t", "try{location.href=\"https://a.test/中文\";}catch(e){}"},
      {"https://a.test/\u200b", "try{location.href=\"https://a.test/\\u{200b}\";}catch(e){}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    // The scripts and the visibility are reset, so each case shows its own effect and not that of
    // the case before.
    shell.windows["main"].scripts.clear();
    shell.windows["main"].visible = false;
    auto r = app.dispatcher().call("open_link", Json{{"link", c.link}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(shell.windows["main"].visible);
    if (c.script) {
      ASSERT_EQ(main_scripts().size(), 1u);
      EXPECT_EQ(main_scripts()[0], c.script);
    } else {
      EXPECT_TRUE(main_scripts().empty());
    }
  }
}

TEST_F(ShellAppTest, OpenConsoleRouteSlashes) {
  open_main(false);
  const std::pair<const char*, std::string> cases[] = {
      {"", std::string(kConsole) + "/"},
      {"/", std::string(kConsole) + "/"},
      {"///", std::string(kConsole) + "/"},
      {"/projects/list", std::string(kConsole) + "/projects/list"},
      {"a'b\\c", std::string(kConsole) + "/a\\'b\\\\c"},
  };
  // Minimised beforehand to show a difference from the tray's actions: this command shows and
  // focuses the window but does not unminimise it, and the script is sent before the window is
  // shown.
  shell.windows["main"].minimized = true;
  for (const auto& [route, target] : cases) {
    SCOPED_TRACE(route);
    shell.windows["main"].scripts.clear();
    shell.calls.clear();
    ASSERT_TRUE(app.dispatcher().call("open_console_route", Json{{"route", route}}).ok);
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"eval main", "show main", "focus main"}));
    // The target appears twice, once for the console frame and once for the whole page when that
    // frame is missing.
    EXPECT_EQ(main_scripts().at(0),
              "(function(){var f=document.getElementById('consoleFrame');if(f){f.src='" + target +
                  "';var n=document.querySelector('.nav-item[data-pane=console]');if(n)n.click();}else{location.href='" +
                  target + "';}})();");
  }
  EXPECT_TRUE(shell.windows["main"].visible);
  EXPECT_TRUE(shell.windows["main"].minimized) << "a minimised main window stays minimised";
}

TEST_F(ShellAppTest, WindowCommands) {
  // Without a window the commands succeed and do nothing. win_toggle_max replies with the new
  // state, so two calls give true and then false, and with no window it gives false.
  auto& d = app.dispatcher();
  // Without a main window.
  EXPECT_EQ(d.call("win_toggle_max").reply_json, "false");
  EXPECT_EQ(d.call("win_minimize").reply_json, "null");
  EXPECT_EQ(d.call("win_close").reply_json, "null");

  open_main();
  EXPECT_EQ(d.call("win_toggle_max").reply_json, "true");
  EXPECT_EQ(d.call("win_toggle_max").reply_json, "false");
  EXPECT_EQ(d.call("win_minimize").reply_json, "null");
  EXPECT_TRUE(shell.windows["main"].minimized);
  EXPECT_EQ(d.call("win_close").reply_json, "null");
  // The command hides the window, which therefore still exists for the checks that follow.
  EXPECT_FALSE(shell.windows["main"].visible);

  shell.fail_maximize = true;
  auto r = d.call("win_toggle_max");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "maximize failed");

  EXPECT_EQ(d.call("quit_app").reply_json, "null");
  EXPECT_EQ(shell.quit_code, 0);
}

TEST_F(ShellAppTest, SettingsWindowOnce) {
  auto& d = app.dispatcher();
  ASSERT_TRUE(d.call("open_settings_win").ok);
  const auto& spec = shell.windows.at("settings").spec;
  EXPECT_EQ(spec.title, "提醒设置 · Vantorel");
  EXPECT_EQ(spec.page, "settings.html");
  EXPECT_EQ(spec.width, 720);
  EXPECT_EQ(spec.min_height, 620);
  // Unlike the main window, this one is created without the extra browser arguments.
  EXPECT_FALSE(spec.extra_browser_args);
  shell.calls.clear();
  // The second call must not create another window; it brings the existing one forward, which the
  // list of calls shows.
  ASSERT_TRUE(d.call("open_settings_win").ok);
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"show settings", "unminimize settings", "focus settings"}));
}

TEST_F(ShellAppTest, ConsoleDataDirAndAbout) {
  auto& d = app.dispatcher();
  ASSERT_TRUE(d.call("open_console").ok);
  EXPECT_EQ(shell.processes.back(), (std::vector<std::string>{"xdg-open", kConsole}));
  // Stays set for the rest of the test, so open_data_dir below also meets an opener that cannot be
  // started. open_console reports that as an error with its own text in front.
  shell.fail_start_process = "No such file or directory";
  auto r = d.call("open_console");
  EXPECT_EQ(r.error, "打开浏览器失败: No such file or directory");

  // open_data_dir reports the product folder even when the opener fails.
  auto dir = d.call("open_data_dir");
  EXPECT_EQ(dir.value(), env.product_dir().string());
  EXPECT_TRUE(std::filesystem::is_directory(env.product_dir()));

  auto about = d.call("app_about");
  // Read only after app_about has replied, since the fixture does not write this file beforehand.
  std::string id = read_text(env.data_dir() / "device_id.txt");
  EXPECT_EQ(about.reply_json, R"({"device":")" + id +
                                  R"(","name":"Vantorel","site":"site.test","slogan":"让 AI 主动推荐你","version":"2.0.0"})");
}

TEST_F(ShellAppTest, AutostartCommands) {
  auto& d = app.dispatcher();
  EXPECT_EQ(d.call("autostart_get").reply_json, "false");
  // The reply is the state after the change, not a mere confirmation. Leaving out the argument, as
  // in the last call of this group, is an error and not a default.
  EXPECT_EQ(d.call("autostart_set", std::string(R"({"enable":true})")).reply_json, "true");
  EXPECT_EQ(d.call("autostart_get").reply_json, "true");
  EXPECT_EQ(d.call("autostart_set", std::string(R"({"enable":false})")).reply_json, "false");
  EXPECT_FALSE(d.call("autostart_set").ok);

  // A registration that cannot be written: the error text, and the state is unchanged.
  std::filesystem::remove_all(env.config_home() / "autostart");
  // A plain file takes the place of the autostart folder, so no entry can be written below it. The
  // state is then reported as false, not as an error.
  write_text(env.config_home() / "autostart", "not a folder");
  auto r = d.call("autostart_set", std::string(R"({"enable":true})"));
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(d.call("autostart_get").reply_json, "false");
}

}  // namespace
}  // namespace vantorel
