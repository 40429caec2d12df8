// The DevTools client against a real headless Chromium on loopback fixture pages. One browser
// serves the whole binary (started beforehand, as a user's browser would be); the launch tests
// start and end their own.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <thread>

#include "cdp/edge_launch.h"
#include "cdp/http_local.h"
#include "cdp/page.h"
#include "cdp/session.h"
#include "platform/process.h"
#include "support/loopback_server.h"
#include "support/temp_env.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace vantorel::cdp {
namespace {

// Switches that keep a test browser quiet on a machine without network or display.
const char* kQuietSwitches =
    "--headless=new --disable-gpu --disable-component-update --mute-audio --log-level=3";

// Signal 0 delivers nothing and only asks whether the pid exists. A zombie still exists, so this
// becomes true only once the process has been reaped, not merely ended. Any errno other than ESRCH
// counts as still there.
bool gone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }
// Killed helpers of a browser linger as zombies until the system reaps them.
bool group_gone(pid_t pid) { return ::kill(-pid, 0) == -1 && errno == ESRCH; }

// Polls every 50 ms. The condition is tested before the clock, so it runs at least once even with
// a zero limit, and a slow condition can carry the wait past the limit.
template <class Condition>
bool wait_for(Condition condition, std::chrono::milliseconds limit = 10s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Holds what the tests share: the scratch directory, the fixture server and one browser with its
// port and pid. SetUp fills these before the first test runs, so nothing may read them earlier.
// gtest calls TearDown even after a failed SetUp, so it has to cope with a half-finished one.
class SharedBrowser : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vantorel-browser-XXXXXX").string();
    // mkdtemp replaces the six X characters inside the buffer itself, so root is taken from tmpl
    // only afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    pages = std::make_unique<testing::StaticFileServer>(VANTOREL_CDP_FIXTURES);
    port = testing::free_port();
    auto chromium = platform::find_on_path("chromium");
    ASSERT_TRUE(chromium.has_value()) << "chromium is not installed";
    std::vector<std::string> args = {"--remote-debugging-port=" + std::to_string(port),
                                     "--user-data-dir=" + (root / "profile").string(),
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--disable-background-networking",
                                     "--disable-sync",
                                     "--no-sandbox",
                                     "about:blank"};
    std::istringstream quiet(kQuietSwitches);
    // Inserts before the last element, so about:blank stays the final argument and the switches
    // keep their order.
    for (std::string s; quiet >> s;) args.insert(args.end() - 1, s);
    testing::ScopedEnv home("HOME", (root / "home").string());  // the browser's own files stay in root
    std::string error;
    auto started = platform::spawn_process(*chromium, args, &error);
    ASSERT_TRUE(started.has_value()) << error;
    // Stored before the wait below, so TearDown still ends the browser if its port never opens.
    pid = *started;
    ASSERT_TRUE(wait_for([&] {
      auto v = http_local(port, "GET", "/json/version", 1s);
      return v.ok() && v.value().find("Browser") != std::string::npos;
    }, 30s)) << "chromium did not open its DevTools port";
  }

  void TearDown() override {
    // pid is still -1 when SetUp stopped before the spawn, and then there is no process to end.
    if (pid > 0) {
      platform::terminate_and_reap(pid, 5s);
      EXPECT_TRUE(gone(pid));
      // The pid doubles as the process group number here. Helpers may outlast the main process for
      // a moment, so the group gets time to vanish while the browser itself must be gone at once.
      EXPECT_TRUE(wait_for([&] { return group_gone(pid); })) << "a browser process was left behind";
    }
    pages.reset();
    // With an error code remove_all does not throw, so a leftover file cannot abort the teardown.
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  fs::path root;
  std::unique_ptr<testing::StaticFileServer> pages;
  std::uint16_t port = 0;
  pid_t pid = -1;
};

// gtest takes ownership and deletes the object, so this pointer must not be deleted. Registration
// happens during static initialization, before the tests start.
SharedBrowser* browser = static_cast<SharedBrowser*>(::testing::AddGlobalTestEnvironment(new SharedBrowser));

// Loads a fixture page in the tab and waits until it has loaded.
void open_page(CdpSession& s, const std::string& url) {
  // A failed ASSERT leaves only this helper; the calling test carries on.
  ASSERT_EQ(cdp_navigate(s, url, 0s), std::nullopt);
  ASSERT_TRUE(wait_for([&] {
    auto state = cdp_evaluate(s, "document.readyState");
    // The previous document may also report "complete", so the address must match too. The
    // comparison is exact: a page that redirects elsewhere would run into the time limit.
    return state.ok() && state.value() == "complete" && cdp_location_href(s) == url;
  }));
}

// A failed request also counts as not listed.
bool target_listed(std::uint16_t port, const std::string& id) {
  auto list = http_local(port, "GET", "/json/list");
  return list.ok() && list.value().find(id) != std::string::npos;
}

TEST(RealBrowser, ReadsTitleTextAndAddressOfAPageAndClosesItsTab) {
  auto session = cdp_connect(browser->port);
  ASSERT_TRUE(session.ok()) << session.error();
  CdpSession& s = session.value();
  // Connecting has used request ids up to 3, so a change in the number of calls made while
  // connecting shows up here.
  EXPECT_EQ(s.last_request_id(), 3);
  ASSERT_FALSE(s.target_id().empty());
  EXPECT_TRUE(target_listed(browser->port, s.target_id()));

  const std::string url = browser->pages->url("/page.html");
  open_page(s, url);
  EXPECT_EQ(cdp_document_title(s), "夹具页面 Fixture");
  EXPECT_EQ(cdp_body_text(s), "Hello first line second line 中文文本 cited link end of page");
  EXPECT_EQ(cdp_location_href(s), url);
  const auto& log = s.request_log();
  EXPECT_NE(std::find(log.begin(), log.end(), "GET " + url), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "GET " + browser->pages->url("/pixel.png")), log.end());

  // Copied first, because the id is still needed after the session is closed.
  const std::string id = s.target_id();
  cdp_close(s);
  EXPECT_TRUE(wait_for([&] { return !target_listed(browser->port, id); })) << "the tab is still listed";
}

TEST(RealBrowser, SavesAFullPageScreenshotAsPng) {
  testing::TempEnv env;
  auto session = cdp_connect(browser->port);
  ASSERT_TRUE(session.ok()) << session.error();
  open_page(session.value(), browser->pages->url("/page.html"));
  const fs::path file = env.exe_dir() / "jobs" / "shots" / "manual-09_05.png";
  ASSERT_EQ(cdp_save_screenshot(session.value(), file), std::nullopt);
  std::string png = testing::read_text(file);
  // The 8-byte signature, the 4-byte chunk length, the 4-byte chunk type, then width and height at
  // 4 bytes each make 24, so the read at offset 20 stays in bounds.
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // PNG stores numbers with the highest byte first: 00 00 0A 28 gives 10 * 256 + 40 = 2600.
  // Without the unsigned char casts, bytes from 0x80 up could be sign-extended and spoil the upper
  // bits.
  auto be32 = [&](std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(png[at])) << 24) |
           (static_cast<unsigned char>(png[at + 1]) << 16) | (static_cast<unsigned char>(png[at + 2]) << 8) |
           static_cast<unsigned char>(png[at + 3]);
  };
  // Offset 20 is the image height; the width sits at 16.
  EXPECT_GT(be32(20), 2400u) << "the page below the window is in the picture";
  cdp_close(session.value());
}

TEST(RealBrowser, ErrorsAndBrokenTextLeaveTheSessionUsable) {
  auto session = cdp_connect(browser->port);
  ASSERT_TRUE(session.ok()) << session.error();
  CdpSession& s = session.value();
  auto unknown = cdp_call(s, "No.suchMethod", SortedJson::object());
  ASSERT_FALSE(unknown.ok());
  // rfind with position 0 is a prefix test. The text after "message" is the browser's own wording
  // and is left open.
  EXPECT_EQ(unknown.error().rfind("CDP 错误：{\"code\":-32601,\"message\":", 0), 0u) << unknown.error();

  auto invalid = cdp_navigate(s, "not a url", 0s);
  ASSERT_TRUE(invalid.has_value());
  EXPECT_EQ(invalid->rfind("CDP 错误：", 0), 0u) << *invalid;

  // The browser writes a lone surrogate as "\ud800"; it reads as U+FFFD.
  auto broken = cdp_evaluate(s, "'a' + String.fromCharCode(0xD800) + 'b'");
  ASSERT_TRUE(broken.ok()) << broken.error();
  // The literal is split because "\xBDb" would be read as one longer hex escape.
  EXPECT_EQ(broken.value(), "a\xEF\xBF\xBD" "b");
  // The result is the settled value 42, so the evaluation waits for the promise.
  auto promised = cdp_evaluate(s, "new Promise(r => setTimeout(() => r(6 * 7), 10))");
  ASSERT_TRUE(promised.ok()) << promised.error();
  EXPECT_EQ(promised.value(), 42);
  EXPECT_EQ(cdp_evaluate(s, "undefinedName.x").value(), nullptr);  // a thrown exception gives null
  cdp_close(s);
}

TEST(RealBrowser, ABrowserAlreadyOnThePortIsReusedAndSurvivesRelease) {
  testing::TempEnv env;
  env.set("VANTOREL_DEVTOOLS_PORT", std::to_string(browser->port));
  {
    auto launch = launch_edge(false);
    ASSERT_TRUE(launch.ok()) << launch.error();
    EXPECT_TRUE(launch.value().reused());
    EXPECT_EQ(launch.value().port(), browser->port);
    auto session = cdp_connect(launch.value().port());
    ASSERT_TRUE(session.ok()) << session.error();
    cdp_close(session.value());
  }  // released
  // The launch object has been destroyed by now, and the browser it merely found must still
  // answer.
  EXPECT_TRUE(cdp_alive());
  EXPECT_FALSE(gone(browser->pid));
}

// Nothing answers on the DevTools port of these tests, so launch_edge starts a browser of its own.
class OwnBrowser : public ::testing::Test {
 protected:
  // Members are constructed before this body runs, so env is ready, and both variables are set
  // before a test calls launch_edge.
  OwnBrowser() {
    env.set("VANTOREL_DEVTOOLS_PORT", std::to_string(testing::free_port()));
    env.set("VANTOREL_BROWSER_EXTRA_ARGS", kQuietSwitches);
  }
  testing::TempEnv env;
};

TEST_F(OwnBrowser, AStartedBrowserBecomesAliveAndItsReleaseEndsItAndFreesThePort) {
  pid_t pid;
  {
    auto launch = launch_edge(true);
    ASSERT_TRUE(launch.ok()) << launch.error();
    ASSERT_FALSE(launch.value().reused());
    ASSERT_TRUE(launch.value().child().has_value());
    // Kept outside the block, since the checks after the release need it.
    pid = *launch.value().child();
    EXPECT_TRUE(cdp_alive());
    EXPECT_TRUE(fs::exists(env.exe_dir() / "edge-profile" / "Local State"));

    auto session = cdp_connect(launch.value().port());
    ASSERT_TRUE(session.ok()) << session.error();
    open_page(session.value(), browser->pages->url("/page.html"));
    EXPECT_EQ(cdp_document_title(session.value()), "夹具页面 Fixture");
    cdp_close(session.value());
  }  // released
  EXPECT_FALSE(cdp_alive());
  // Checked without waiting: the release must have reaped the browser by the time the block ends.
  // Only the helpers get extra time.
  EXPECT_TRUE(gone(pid)) << "the browser was not reaped";
  EXPECT_TRUE(wait_for([&] { return group_gone(pid); })) << "a helper of the browser was left behind";
}

TEST_F(OwnBrowser, ADetachedBrowserKeepsRunningAndIsReusedLater) {
  pid_t pid;
  {
    auto launch = launch_edge(true);
    ASSERT_TRUE(launch.ok()) << launch.error();
    // Read before detach, after which child() is empty.
    pid = *launch.value().child();
    launch.value().detach();
    // Detaching makes the launch look like a reused one, so the end of the block leaves the
    // browser running.
    EXPECT_TRUE(launch.value().reused());
    EXPECT_EQ(launch.value().child(), std::nullopt);
  }
  EXPECT_TRUE(cdp_alive());
  {
    auto again = launch_edge(false);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_TRUE(again.value().reused());
  }
  EXPECT_TRUE(cdp_alive());
  // The user closes it; the program's background reaper collects it.
  ::kill(pid, SIGTERM);
  // SIGTERM alone would leave a zombie that still counts as present, so this also proves the
  // process was collected.
  EXPECT_TRUE(wait_for([&] { return gone(pid); }));
  ::kill(-pid, SIGKILL);
  EXPECT_TRUE(wait_for([&] { return group_gone(pid); }));
  EXPECT_FALSE(cdp_alive());
}

}  // namespace
}  // namespace vantorel::cdp
