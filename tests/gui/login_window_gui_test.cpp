// The login window in the real WebKitGTK engine: its probe sends the login of a page on the login
// page's origin to the login-sync listener, and nothing from any other origin.
#include <chrono>
#include <thread>

#include "account/auth_file.h"
#include "account/login_sync.h"
#include "account/login_window.h"
#include "gui_support.h"
#include "shell_fixture.h"

namespace vantorel::testing {
namespace {

using namespace std::chrono_literals;

const char kTokenJs[] = "tok+/ &=中";
const char kToken[] = "tok+/ &=\xE4\xB8\xAD";

// A page that keeps a signed-in session in its local storage, as the console's login page does.
std::string signed_in_page(const std::string& title) {
  return "<!doctype html><meta charset=utf-8><title>" + title +
         "</title><script>localStorage.setItem('theme','dark');"
         "localStorage.setItem('sb-console-auth-token',JSON.stringify({currentSession:{access_token:'" +
         std::string(kTokenJs) + "'},user:{email:'me@x.cn'}}));</script><p>" + title;
}

class LoginWindowGui : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    ASSERT_EQ(listener_.bind(0), std::nullopt);
    serving_ = std::thread([this] { listener_.serve(); });
    auto sync = std::make_shared<LoginSync>();
    sync->sync_key = key_;
    sync->port = listener_.port();
    app_->manage(sync);
  }
  void TearDown() override {
    listener_.stop();
    serving_.join();
    ShellFixture::TearDown();  // ends the watcher thread
  }
  // Opens the login window with a watcher of `passes` passes, `interval` apart.
  void open_login(std::chrono::milliseconds interval, int passes) {
    ASSERT_EQ(auth_open_login(*app_, interval, passes), nullptr);
  }
  // Calls `check` every 100 ms on the main thread until it returns true.
  void poll(std::function<bool()> check) {
    after(100, [this, check] {
      if (!check()) poll(check);
    });
  }

  const std::string key_ = make_sync_key();
  LoginSyncListener listener_{key_};
  std::thread serving_;
};

TEST_F(LoginWindowGui, TheLoginPageSendsItsSessionAndTheWindowCloses) {
  LoopbackHttp http;
  http.page("/console/login", signed_in_page("login"));
  env_.set("VANTOREL_LOGIN_URL", http.url("/console/login"));
  ASSERT_EQ(write_auth_file("old", "old@x", std::string("refresh-kept")), std::nullopt);

  ASSERT_EQ(run([&] {
              open_login(300ms, 6);
              ASSERT_TRUE(shell_->has_window(kLoginWindow));
              poll([&] {
                if (auth_load_token() != kToken || shell_->has_window(kLoginWindow)) return false;
                shell_->quit(0);
                return true;
              });
            }),
            0);
  EXPECT_EQ(read_auth_file().email, "me@x.cn");
  EXPECT_EQ(read_auth_file().refresh_token, "refresh-kept");
  EXPECT_TRUE(close_requests_.empty()) << "the page's own close request closes the window directly";
}

TEST_F(LoginWindowGui, APageOnAnotherOriginGetsNoProbeAndSendsNothing) {
  LoopbackHttp login, foreign;
  foreign.page("/console/login", signed_in_page("foreign"));
  login.page("/console/login",
             "<!doctype html><script>location.replace('" + foreign.url("/console/login") + "')</script>");
  env_.set("VANTOREL_LOGIN_URL", login.url("/console/login"));
  const std::string login_origin = "http://127.0.0.1:" + std::to_string(login.port());
  const std::string foreign_origin = "http://127.0.0.1:" + std::to_string(foreign.port());

  enum class Step { wait_foreign, watched, forced, allowed } step = Step::wait_foreign;
  std::chrono::steady_clock::time_point since;
  ASSERT_EQ(run([&] {
              open_login(100ms, 60);
              poll([&] {
                const auto now = std::chrono::steady_clock::now();
                switch (step) {
                  case Step::wait_foreign:
                    if (shell_->window_uri(kLoginWindow).value_or("").rfind(foreign_origin, 0) != 0) return false;
                    step = Step::watched, since = now;
                    return false;
                  case Step::watched:  // twenty passes of the watcher on the foreign page
                    if (now - since < 2500ms) return false;
                    EXPECT_EQ(auth_load_token(), "") << "the watcher probed a foreign page";
                    // The script itself also refuses to run anywhere but on the login origin.
                    shell_->eval_script(kLoginWindow, login_probe_script(listener_.port(), key_, login_origin));
                    step = Step::forced, since = now;
                    return false;
                  case Step::forced:
                    if (now - since < 1500ms) return false;
                    EXPECT_EQ(auth_load_token(), "") << "the probe ran on a foreign origin";
                    // The page itself would have sent its session: the refusals above are real.
                    shell_->eval_script(kLoginWindow, login_probe_script(listener_.port(), key_, foreign_origin));
                    step = Step::allowed;
                    return false;
                  case Step::allowed:
                    if (auth_load_token() != kToken) return false;
                    shell_->quit(0);
                    return true;
                }
                return true;
              });
            }),
            0);
}

}  // namespace
}  // namespace vantorel::testing
