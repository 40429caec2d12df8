// The login window, its watcher and its address, with the recording shell.
#include "account/login_window.h"

#include <chrono>
#include <thread>

#include "account/login_sync.h"
#include "account/web_address.h"
#include "account_fixture.h"
#include "app/close_prompt.h"
#include "app/main_window.h"

namespace vantorel::testing {
namespace {

using namespace std::chrono_literals;

TEST(WebAddress, OriginsAndErrors) {
  struct Row {
    const char* text;
    // The origin is scheme, host and port only. The host is lower-cased, user and password are
    // dropped, and the default ports 443 and 80 vanish while 8080 stays. No value with an empty
    // error is a valid address without a usable origin, such as `about:blank`.
    std::optional<std::string> origin;
    const char* error;  // "" when the address is valid
  } rows[] = {
      {"https://App.Example.com/console/login", "https://app.example.com", ""},
      {"https://app.example.com:443/x", "https://app.example.com", ""},
      {"http://127.0.0.1:8080/console/login?x=1#f", "http://127.0.0.1:8080", ""},
      {"http://user:pw@host.test:80", "http://host.test", ""},
      {"HTTP://[::1]:9000/", "http://[::1]:9000", ""},
      {"about:blank", std::nullopt, ""},
      {"file:///tmp/login.html", std::nullopt, ""},
      {"/console/login", std::nullopt, "relative URL without a base"},
      {"not a url", std::nullopt, "relative URL without a base"},
      {"", std::nullopt, "relative URL without a base"},
      {"https://", std::nullopt, "empty host"},
      {"https://:80/x", std::nullopt, "empty host"},
      {"http://host:99999/", std::nullopt, "invalid port number"},
      {"http://host:8a/", std::nullopt, "invalid port number"},
      {"http://ho st/", std::nullopt, "invalid domain character"},
      {"http://[::1/", std::nullopt, "invalid IPv6 address"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // Made anew for each row, so a valid address must also leave the error text empty.
    std::string error;
    auto address = parse_web_address(row.text, &error);
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(address.has_value(), *row.error == '\0');
    if (address) {
      EXPECT_EQ(address->origin, row.origin);
    }
  }
}

// Registers a login-sync state with a made-up port and key and starts no listener. The watcher
// only puts these values into its script, so the expected text is known in advance.
class LoginWindowTest : public AccountTest {
 protected:
  LoginWindowTest() {
    env.set("VANTOREL_LOGIN_URL", kLoginUrl);
    auto sync = std::make_shared<LoginSync>();
    sync->sync_key = "0123456789abcdef0123456789abcdef";
    sync->port = 4321;
    app.manage(sync);
  }
  // Counts 0 when there is no window, because `at()` would throw.
  std::size_t scripts() {
    return shell.has_window(kLoginWindow) ? shell.windows.at(kLoginWindow).scripts.size() : 0;
  }
  static constexpr const char* kLoginUrl = "https://console.test/console/login";
};

TEST_F(LoginWindowTest, OpensOneWindowWithOneWatcherThatProbesOnlyTheLoginOrigin) {
  // The 1 ms is the pause between two passes of the watcher; it lets the 300 passes end within the
  // test.
  EXPECT_EQ(auth_open_login(app, 1ms), nullptr);
  const auto& spec = shell.windows.at(kLoginWindow).spec;
  EXPECT_EQ(spec.label, "login");
  EXPECT_EQ(spec.title, "登录 · Vantorel");
  EXPECT_EQ(spec.url, kLoginUrl);
  EXPECT_EQ(spec.page, "");
  EXPECT_EQ(spec.width, 480);
  EXPECT_EQ(spec.height, 720);
  EXPECT_TRUE(spec.centred);
  EXPECT_TRUE(spec.decorated);
  EXPECT_TRUE(spec.extra_browser_args);

  // A second call only brings the window forward.
  shell.calls.clear();
  EXPECT_EQ(call_ok("auth_open_login"), nullptr);
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"show login", "focus login"}));

  // 300 passes, each with the script for this port, key and origin; no second watcher.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (scripts() < 300 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  // Extra time after the count is reached: a second watcher, or one that ran past its limit, would
  // push the number above 300 here.
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(scripts(), 300u);
  const std::string expected = login_probe_script(4321, "0123456789abcdef0123456789abcdef", "https://console.test");
  EXPECT_EQ(shell.windows.at(kLoginWindow).scripts.back(), expected);
  // `expected` comes from the same function that the watcher uses, so the comparison above cannot
  // show a wrong argument layout. This line spells it out: the port as a number, key and origin as
  // quoted strings.
  EXPECT_NE(expected.find("(4321,\"0123456789abcdef0123456789abcdef\",\"https://console.test\");"), std::string::npos);
}

TEST_F(LoginWindowTest, TheWatcherSkipsPassesWhileTheWindowShowsAnotherOrigin) {
  shell.create_window(login_window_spec(kLoginUrl));
  // Each address differs from the login origin in one way: host, scheme or port, or it has no
  // origin at all.
  const std::string foreign[] = {"https://evil.test/console/login", "http://console.test/console/login",
                                 "https://console.test:8443/", "about:blank", ""};
  for (const std::string& uri : foreign) {
    SCOPED_TRACE(uri);
    shell.windows.at(kLoginWindow).uri = uri;
    // Called directly, the watcher runs on this thread and returns after 3 passes without a pause,
    // so the count can be read at once.
    login_watch_thread(app, LoginWatch{4321, "k", "https://console.test", 0ms, 3});
    EXPECT_EQ(scripts(), 0u);
  }
  // Only the origin is compared, so another path on the same site is still probed. The scripts add
  // up in the window, and exactly 3 also confirms that the foreign addresses left none.
  shell.windows.at(kLoginWindow).uri = "https://console.test/console/dashboard";
  login_watch_thread(app, LoginWatch{4321, "k", "https://console.test", 0ms, 3});
  EXPECT_EQ(scripts(), 3u);
  // A closed window: the passes run against nothing.
  shell.windows.erase(kLoginWindow);
  login_watch_thread(app, LoginWatch{4321, "k", "https://console.test", 0ms, 3});
}

TEST_F(LoginWindowTest, AddressAndCreationErrors) {
  // The expected text is a fixed prefix followed by the address parser's own message.
  struct Row {
    const char* url;
    const char* error;
  } rows[] = {
      {"console.test/login", "地址解析失败: relative URL without a base"},
      {"https://?next=/login", "地址解析失败: empty host"},
      {"https://console.test:70000/", "地址解析失败: invalid port number"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    env.set("VANTOREL_LOGIN_URL", row.url);
    auto r = app.dispatcher().call("auth_open_login");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, row.error);
  }
  // The address is checked before a window is asked for, so a bad one leaves none behind.
  EXPECT_TRUE(shell.windows.empty());
  // A valid address has to be back in place, or the call would stop at the address error and not
  // reach the refused creation.
  env.set("VANTOREL_LOGIN_URL", kLoginUrl);
  shell.fail_create_window = true;
  auto r = app.dispatcher().call("auth_open_login");
  EXPECT_EQ(r.error, "登录窗口创建失败: window could not be created");
}

TEST_F(LoginWindowTest, LogoutAsksTheLoginWindowToClose) {
  ASSERT_EQ(write_auth_file("t", "e", std::nullopt), std::nullopt);
  shell.create_window(login_window_spec(kLoginUrl));
  shell.calls.clear();
  call_ok("auth_logout");
  // The whole list is compared, so logging out may ask the shell for nothing but this one close.
  EXPECT_EQ(shell.calls, std::vector<std::string>{"close login"});
  EXPECT_FALSE(std::filesystem::exists(auth_path()));
}

// The close action in the preferences must not reach the login window. An empty entry stands for
// no preferences file, which is why the file is removed before each round.
TEST_F(LoginWindowTest, ClosingTheLoginWindowNeverPromptsOrQuits) {
  shell.create_window(main_window_spec(true));
  shell.create_window(login_window_spec(kLoginUrl));
  for (const char* prefs : {"", R"({"closeAction":"exit"})", R"({"closeAction":"tray"})"}) {
    SCOPED_TRACE(prefs);
    std::filesystem::remove(env.exe_dir() / "app.prefs.json");
    if (*prefs) write_text(env.exe_dir() / "app.prefs.json", prefs);
    EXPECT_FALSE(on_close_request(app, kLoginWindow)) << "the window closes";
    EXPECT_TRUE(shell.dialogs.empty());
    EXPECT_EQ(shell.quit_code, std::nullopt);
    // The main window has to stay as it was, even with the action set to `tray`.
    EXPECT_TRUE(shell.windows.at("main").visible);
  }
}

}  // namespace
}  // namespace vantorel::testing
