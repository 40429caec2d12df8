// The real program under a virtual X server: start-up with its main page over lxrapp, the
// minimised start and the second start. Observed through the shell's trace lines and xwininfo.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>

#include "gui_support.h"
#include "core/clock.h"
#include "core/fileio.h"
#include "support/json_inputs.h"
#include "support/temp_env.h"

namespace vantorel::testing {
namespace {

// The map state of the toplevel window titled "Vantorel" ("IsViewable", "IsUnMapped"), or "none".
std::string main_window_state() {
  Child xwininfo({"xwininfo", "-name", "Vantorel"});
  xwininfo.wait_exit(10);
  auto line = xwininfo.wait_line([](const std::string& l) { return l.find("Map State:") != std::string::npos; }, 1);
  return line ? line->substr(line->find(':') + 2) : "none";
}

// "<width>x<height>+<x>+<y>" of the toplevel window titled "Vantorel", or "none".
std::string main_window_geometry() {
  Child xwininfo({"xwininfo", "-name", "Vantorel"});
  xwininfo.wait_exit(10);
  auto w = xwininfo.wait_line_starting("  Width: ", 1), h = xwininfo.wait_line_starting("  Height: ", 1);
  auto x = xwininfo.wait_line_starting("  Absolute upper-left X:  ", 1);
  auto y = xwininfo.wait_line_starting("  Absolute upper-left Y:  ", 1);
  return w && h && x && y ? w->substr(9) + "x" + h->substr(10) + "+" + x->substr(26) + "+" + y->substr(26) : "none";
}

bool eventually(const std::function<bool()>& check, double seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return check();
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("VANTOREL_SHELL_TRACE", "1"); }
  TempEnv env_;
};

TEST_F(ProgramTest, StartsWithItsMainPageOverLxrappAndTheTray) {
  Child program({VANTOREL_PROGRAM});
  EXPECT_TRUE(program.wait_line_starting("[shell] loaded main: lxrapp://localhost/index.html", 30)) << program.output();
  EXPECT_TRUE(program.wait_line_starting("[shell] tray tooltip: Vantorel · 每天 3 件事", 5)) << program.output();
  // The title probe, about 4 s after start: protocol and the start of the page's text, the main
  // page's title bar (the page itself is checked by the page tests).
  auto title = program.wait_line_starting("[shell] title main: PAGE|lxrapp:|", 20);
  ASSERT_TRUE(title) << program.output();
  EXPECT_EQ(title->rfind("[shell] title main: PAGE|lxrapp:|Vantorel 当前项目", 0), 0u) << *title;
  EXPECT_EQ(main_window_state(), "IsViewable");
  EXPECT_EQ(main_window_geometry(), "1330x820+135+90") << "centred on the 1600x1000 screen";
}

// What a start leaves to be seen, with the page asked for first: device.json written, the day's
// backup made, the log lines in their order (backup, device id, entry address, page line), the tray
// built, and the window showing the program's icon, which is decoded after the page load began.
TEST_F(ProgramTest, AStartWritesItsFilesAndLogsItsLinesInOrder) {
  write_text(env_.data_dir() / "history.jsonl", "{\"id\":\"r1\"}\n");
  Child program({VANTOREL_PROGRAM});
  ASSERT_TRUE(program.wait_line_starting("[shell] tray tooltip: Vantorel · 每天 3 件事", 30)) << program.output();
  EXPECT_TRUE(program.wait_line_starting("[shell] loaded main: lxrapp://localhost/index.html", 30)) << program.output();
  const std::string out = program.output();
  std::vector<std::size_t> at;
  for (const char* line : {"[自动备份] ", "[设备] ", "[Vantorel] 入口地址：", "[界面] index.html 从内置页面加载"})
    at.push_back(out.find(line));
  for (std::size_t i = 0; i < at.size(); ++i) {
    ASSERT_NE(at[i], std::string::npos) << i << "\n" << out;
    if (i > 0) EXPECT_LT(at[i - 1], at[i]) << out;
  }
  const std::string device = read_text(env_.exe_dir() / "device.json");
  EXPECT_NE(device.find("\"last_seen_at\": \"" + now_utc8().date + "\""), std::string::npos) << device;
  const std::string backup = out.substr(at[0] + std::string("[自动备份] ").size());
  EXPECT_EQ(read_text(backup.substr(0, backup.find('\n')) + "/history.jsonl"), "{\"id\":\"r1\"}\n");
  EXPECT_TRUE(eventually(
      [] {
        Child xprop({"xprop", "-name", "Vantorel", "_NET_WM_ICON"});
        xprop.wait_exit(10);
        return xprop.wait_line([](const std::string& l) { return l.find("Icon (") != std::string::npos; }, 1)
            .has_value();
      },
      10))
      << "the main window shows the program's icon";
}

// app.config.json and notify.prefs.json are read before the window opens: with one object of about
// 1.4 million small keys in each (16 MiB, the cap), the main page still shows at once and a second
// start hands over at once.
TEST_F(ProgramTest, FilesOfManyKeysHoldUpNeitherTheStartNorTheHandOver) {
  const std::string keys = small_keys(kSmallFileLimit - 1024);
  std::filesystem::create_directories(env_.exe_dir());
  write_text(env_.exe_dir() / "app.config.json", R"({"url":"http://own.test",)" + keys + "}");
  write_text(env_.exe_dir() / "notify.prefs.json", R"({"max_per_day":7,)" + keys + "}");

  Child first({VANTOREL_PROGRAM});
  EXPECT_TRUE(first.wait_line_starting("[Vantorel] 入口地址：http://own.test/", 10)) << first.output();
  EXPECT_TRUE(first.wait_line_starting("[shell] loaded main: lxrapp://localhost/index.html", 10)) << first.output();
  Child second({VANTOREL_PROGRAM});
  EXPECT_EQ(second.wait_exit(10), 0) << second.output();
  EXPECT_EQ(first.wait_exit(0.1), std::nullopt) << "the first instance keeps running";
}

// job_queue.json of `jobs` jobs (every second one left "running" by a crash) and 500 results.
std::string big_job_queue(int jobs) {
  std::string text = "{\"queue\":[";
  for (int i = 0; i < jobs; ++i) {
    if (i) text += ',';
    text += R"({"id":"job-)" + std::to_string(i) + R"(","type":"fetch_page","priority":5,"status":")" +
            (i % 2 ? "running" : "queued") + R"(","created_at":"2024-05-10"})";
  }
  text += "],\"results\":[";
  for (int i = 0; i < 500; ++i) {
    if (i) text += ',';
    text += R"({"job_id":"old-)" + std::to_string(i) + R"(","ok":true,"status":"done"})";
  }
  return text + "],\"day_count\":[\"2024-05-10\",3]}";
}

// A second start hands over before it opens any file of the program: with a job queue of 400,000
// jobs (39 MB, half of them "running") it hands over at once (it took 9-13 s when it read the
// files first), and it opens nothing but the single-instance lock and socket.
TEST_F(ProgramTest, ASecondStartHandsOverBeforeItOpensAnyOfTheProgramsFiles) {
  std::filesystem::create_directories(env_.exe_dir());
  write_text(env_.exe_dir() / "job_queue.json", big_job_queue(400000));
  ASSERT_GT(std::filesystem::file_size(env_.exe_dir() / "job_queue.json"), 38000000u);
  Child first({VANTOREL_PROGRAM});
  // The title probe comes about 4 s after the start: by then the start has done its work.
  ASSERT_TRUE(first.wait_line_starting("[shell] title main: ", 90)) << first.output();

  const auto trace = env_.root().parent_path() / (env_.root().filename().string() + "-second.trace");
  Child second({"strace", "-f", "-qq", "-e", "trace=%file,%desc", "-o", trace.string(), VANTOREL_PROGRAM});
  EXPECT_EQ(second.wait_exit(5), 0) << second.output();
  std::string opened = read_text(trace);
  std::filesystem::remove(trace);
  const std::string ours = env_.root().string() + "/", runtime = env_.runtime_dir().string();
  for (std::size_t at = opened.find(ours); at != std::string::npos; at = opened.find(ours, at + 1)) {
    std::string path = opened.substr(at, opened.find('"', at) - at);
    EXPECT_TRUE(path == runtime || path.rfind(runtime + "/", 0) == 0) << path;
  }
  EXPECT_NE(opened.find(runtime + "/"), std::string::npos) << "the trace shows the hand-over";
  EXPECT_EQ(first.wait_exit(0.1), std::nullopt) << "the first instance keeps running";
}

TEST_F(ProgramTest, MinimizedStartShowsNoWindowUntilASecondStartBringsItForward) {
  Child first({VANTOREL_PROGRAM, "--minimized"});
  // The hidden window's page still loads and runs.
  ASSERT_TRUE(first.wait_line_starting("[shell] title main: PAGE|lxrapp:|", 30)) << first.output();
  EXPECT_NE(main_window_state(), "IsViewable");

  Child second({VANTOREL_PROGRAM, "--minimized"});
  EXPECT_EQ(second.wait_exit(20), 0) << second.output();
  EXPECT_EQ(second.output().find("[shell]"), std::string::npos) << "the second start builds nothing";
  EXPECT_TRUE(eventually([] { return main_window_state() == "IsViewable"; }, 10));
  EXPECT_EQ(first.wait_exit(0.1), std::nullopt) << "the first instance keeps running";
}

// The hand-over needs no display: a second start from a terminal without one still brings the
// running instance's window forward and exits 0.
TEST_F(ProgramTest, ASecondStartWithoutADisplayHandsOver) {
  Child first({VANTOREL_PROGRAM, "--minimized"});
  ASSERT_TRUE(first.wait_line_starting("[shell] loaded main: ", 30)) << first.output();
  EXPECT_NE(main_window_state(), "IsViewable");

  {
    ScopedEnv no_display("DISPLAY", std::nullopt);
    ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
    Child second({"sh", "-c", "exec \"$0\" 2>&1", VANTOREL_PROGRAM});
    EXPECT_EQ(second.wait_exit(20), 0) << second.output();
  }
  EXPECT_TRUE(eventually([] { return main_window_state() == "IsViewable"; }, 10));
}

TEST_F(ProgramTest, ArgumentsOtherThanMinimizedAreIgnored) {
  // Toolkit options among them: the program still opens the session's display and its window.
  Child program({VANTOREL_PROGRAM, "--display=:9999", "--name", "other", "--g-fatal-warnings"});
  EXPECT_TRUE(program.wait_line_starting("[shell] loaded main: lxrapp://localhost/index.html", 30)) << program.output();
  EXPECT_TRUE(eventually([] { return main_window_state() == "IsViewable"; }, 10));
  EXPECT_EQ(program.wait_exit(0.1), std::nullopt) << program.output();
}

TEST_F(ProgramTest, AStartWithoutADisplayFailsWithTheProgramsMessage) {
  env_.set("DISPLAY", std::nullopt);
  env_.set("WAYLAND_DISPLAY", std::nullopt);
  Child program({"sh", "-c", "exec \"$0\" 2>&1", VANTOREL_PROGRAM});
  auto code = program.wait_exit(20);
  ASSERT_TRUE(code) << program.output();
  EXPECT_NE(*code, 0);
  auto line = program.wait_line([](const std::string& l) { return l.find("失败") != std::string::npos; }, 1);
  ASSERT_TRUE(line) << program.output();
  EXPECT_EQ(line->rfind("运行 Vantorel 客户端失败: ", 0), 0u) << *line;
}

// The page's localStorage is written by WebKit's network process, which commits it some time after
// the write: the program lets it save before it leaves, also when the page quits right after writing.
TEST_F(ProgramTest, PageStorageLivesInTheProductFolderAndOutlivesTheProgram) {
  const std::string page_script = read_text(std::string(VANTOREL_SOURCE_DIR) + "/tests/gui/pages/keep_storage.js");
  for (const char* quit_delay_ms : {"500", "0"}) {
    SCOPED_TRACE(std::string("quit ") + quit_delay_ms + " ms after the write");
    TempEnv env;
    env.set("VANTOREL_SHELL_TRACE", "1");
    std::string script = page_script;
    script.replace(script.find("QUIT_DELAY_MS"), std::string("QUIT_DELAY_MS").size(), quit_delay_ms);
    write_text(env.root() / "keep_storage.js", script);
    env.set("VANTOREL_TEST_PAGE_SCRIPT", (env.root() / "keep_storage.js").string());
    for (const char* expected : {"[shell] title main: TEST|null", "[shell] title main: TEST|kept"}) {
      SCOPED_TRACE(expected);
      Child program({VANTOREL_PROGRAM});
      EXPECT_TRUE(program.wait_line_starting(expected, 30)) << program.output();
      EXPECT_TRUE(program.wait_line_starting("[shell] web side closed after ", 20))
          << "WebKit's processes end with the program\n" << program.output();
      EXPECT_EQ(program.wait_exit(20), 0) << "quit_app ends the program";
    }
    EXPECT_TRUE(std::filesystem::is_directory(env.product_dir() / "webview/data/storage"));
    EXPECT_TRUE(std::filesystem::exists(env.product_dir() / "webview/data/cookies.sqlite"));
    EXPECT_TRUE(std::filesystem::is_empty(env.home())) << "nothing of the web views lands in the home folder";
  }
}

TEST_F(ProgramTest, TestNoticeRaisesANotificationAndChangesTheTrayTooltip) {
  Child monitor({"dbus-monitor", "--session", "interface='org.freedesktop.Notifications',member='Notify'"});
  Child daemon({"/usr/lib/notification-daemon/notification-daemon"});
  ASSERT_TRUE(monitor.wait_line([](const std::string&) { return true; }, 10)) << "the monitor is listening";
  ASSERT_TRUE(wait_for_bus_name("org.freedesktop.Notifications", 10));
  env_.set("VANTOREL_TEST_PAGE_SCRIPT", std::string(VANTOREL_SOURCE_DIR) + "/tests/gui/pages/drive_main_page.js");

  Child program({VANTOREL_PROGRAM});
  auto title = program.wait_line_starting("[shell] title main: TEST|", 30);
  ASSERT_TRUE(title) << program.output();
  EXPECT_EQ(*title, "[shell] title main: TEST|notify=1|unknown=Command no_such_command not found");
  EXPECT_TRUE(program.wait_line_starting("[shell] toast: Vantorel · 测试提醒 | 能看到这条，说明桌面提醒通道是通的。", 10))
      << program.output();
  EXPECT_TRUE(program.wait_line_starting("[shell] tray tooltip: Vantorel · 今日提醒 1 条", 10)) << program.output();
  EXPECT_TRUE(monitor.wait_line(
      [](const std::string& l) { return l.find("string \"Vantorel · 测试提醒\"") != std::string::npos; }, 10))
      << monitor.output();
}

TEST_F(ProgramTest, AKilledRunIsReportedAtTheNextStartWhenItsLastBeatIsOverFiveMinutesOld) {
  env_.set("VANTOREL_TEST_PAGE_SCRIPT", std::string(VANTOREL_SOURCE_DIR) + "/tests/gui/pages/crash_marker_boot.js");
  const auto marker = env_.data_dir() / "boot.marker";
  {
    Child program({VANTOREL_PROGRAM});
    EXPECT_TRUE(program.wait_line_starting(R"([shell] title main: TEST|{"abortedLastTime":false,"lastBoot":null,"ok":true})", 30))
        << program.output();
    ASSERT_TRUE(std::filesystem::exists(marker));
    ::kill(program.pid(), SIGKILL);
    EXPECT_EQ(program.wait_exit(20), 128 + SIGKILL);
  }
  // Ten minutes pass without a beat.
  std::int64_t last_beat = std::stoll(read_text(marker)) - 600000;
  write_text(marker, std::to_string(last_beat));

  Child program({VANTOREL_PROGRAM});
  EXPECT_TRUE(program.wait_line_starting(
      R"([shell] title main: TEST|{"abortedLastTime":true,"lastBoot":"最后心跳在 10 分钟前","ok":true})", 30))
      << program.output();
  EXPECT_EQ(read_text(env_.data_dir() / "crash.log"), "[" + now_utc8().date + "] 上次未正常退出（最后心跳 10 分钟前）\n");
  EXPECT_GT(std::stoll(read_text(marker)), last_beat + 600000 - 1) << "the start wrote a fresh marker";
}

TEST_F(ProgramTest, ANormalExitLeavesNoMarkerSoALaterStartReportsNothing) {
  env_.set("VANTOREL_TEST_PAGE_SCRIPT", std::string(VANTOREL_SOURCE_DIR) + "/tests/gui/pages/crash_marker_quit.js");
  Child program({VANTOREL_PROGRAM});
  EXPECT_TRUE(program.wait_line_starting(R"([shell] title main: TEST|{"abortedLastTime":false)", 30)) << program.output();
  EXPECT_EQ(program.wait_exit(20), 0) << "quit_app ends the program";
  EXPECT_FALSE(std::filesystem::exists(env_.data_dir() / "boot.marker"));
  EXPECT_FALSE(std::filesystem::exists(env_.data_dir() / "crash.log"));
}

}  // namespace
}  // namespace vantorel::testing
