// The login-sync listener over real loopback sockets.
#include "account/login_sync.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "account/login_request.h"
#include "account/login_window.h"
#include "account_fixture.h"
#include "platform/tcp.h"

namespace vantorel::testing {
namespace {

using namespace std::chrono_literals;
using platform::SteadyClock;
using platform::TcpStream;

// A default `Send{}` connects, writes nothing and closes its sending side at once. With `finish`
// false the connection stays open, so the listener sees no end of the request.
struct Send {
  std::vector<std::string> chunks;  // written one after another
  std::chrono::milliseconds pause{0};  // between chunks
  bool finish = true;                  // shut down the sending side afterwards
};

// Sends the request from a thread of its own while reading the reply until the listener closes.
std::string exchange(std::uint16_t port, const Send& send) {
  TcpStream conn;
  EXPECT_EQ(conn.connect("127.0.0.1", port, SteadyClock::now() + 5s), std::nullopt);
  // Writing and reading run side by side, so a large request cannot leave both ends waiting on
  // full socket buffers. The lambda holds references to `conn` and `send`, which is why the thread
  // is joined before the return.
  std::thread writer([&] {
    for (const std::string& chunk : send.chunks) {
      // A failed write only ends the sending, since the listener may close before a large request
      // is through. The reply is what gets judged.
      if (conn.write_all(chunk, SteadyClock::now() + 10s)) break;
      std::this_thread::sleep_for(send.pause);
    }
    if (send.finish) conn.shutdown_write();
  });
  std::string reply;
  char buf[4096];
  // One deadline for the whole reply, not a new one for each read.
  const auto deadline = SteadyClock::now() + 15s;
  while (true) {
    auto r = conn.read_some(buf, sizeof buf, deadline);
    // End of stream, timeout and error all end the loop alike, so a failure shows up at the caller
    // as a short or empty reply.
    if (r.status != TcpStream::ReadStatus::data) break;
    reply.append(buf, r.size);
  }
  writer.join();
  return reply;
}

class LoginSyncTest : public AccountTest {
 protected:
  // Port 0 lets the system pick a free port, so `port()` is read only after `bind`. `serve()`
  // blocks and therefore gets its own thread. The 400 ms read timeout keeps the stalled cases
  // short.
  void SetUp() override {
    LoginSyncOptions options;
    options.read_timeout = 400ms;
    listener_ = std::make_unique<LoginSyncListener>(key_, options);
    ASSERT_EQ(listener_->bind(0), std::nullopt);
    port_ = listener_->port();
    thread_ = std::thread([this] { listener_->serve(); });
  }
  // `stop()` has to come first, because `serve()` keeps running until then and `join()` would wait
  // for it. The join must happen before the members go: destroying a running `std::thread` ends
  // the process.
  void TearDown() override {
    listener_->stop();
    thread_.join();
  }
  // An empty connection: once its reply is in, every earlier connection was handled.
  void settle() { EXPECT_EQ(exchange(port_, Send{}), login_sync_reply()); }

  const std::string key_ = make_sync_key();
  std::unique_ptr<LoginSyncListener> listener_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST(LoginSyncReply, IsTheFixedHeaderAndTheTransparentGif) {
  const std::string_view reply = login_sync_reply();
  // With their line ends the header lines are 17 + 25 + 32 + 20 + 19 bytes, and the blank line
  // adds 2, which makes 115. The size is asserted first because `substr(115)` throws on a shorter
  // reply.
  ASSERT_EQ(reply.size(), 115u + 43u);
  EXPECT_EQ(reply.substr(0, 115),
            "HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: 43\r\n"
            "Connection: close\r\n\r\n");
  const unsigned char gif[43] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF,
                                 0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00,
                                 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
  // The explicit length matters: the image holds zero bytes, at which a plain C string would end.
  EXPECT_EQ(reply.substr(115), std::string_view(reinterpret_cast<const char*>(gif), sizeof gif));
  EXPECT_TRUE(std::regex_match(make_sync_key(), std::regex("[0-9a-f]{32}")));
  EXPECT_NE(make_sync_key(), make_sync_key());
}

TEST_F(LoginSyncTest, OnlyABeaconWithTheSyncKeySavesAndEveryConnectionGetsTheReply) {
  const std::string k = "k=" + key_;
  const std::string tail = " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n\r\n";
  // Sent below as 7000 + 7000 + 6000 characters with pauses, so the token has to be put together
  // from several reads.
  const std::string long_token(20000, 'L');
  // The rows fix the decoding rules. `%2B` and a raw `+` both give a plus, not a space. `%A&` and
  // `%zz` lack two hex digits and stay as they are. The lone byte from `%FF` becomes the
  // replacement character. `t=a=b==` splits at the first `=` only. Of two `t` values the later one
  // wins.
  struct Row {
    const char* name;
    Send send;
    // No value means that no auth file may appear and nothing may be printed. An empty second
    // string stands for a beacon without an e-mail.
    std::optional<std::pair<std::string, std::string>> saved;  // token, e-mail
  } rows[] = {
      {"good", {{"GET /login?" + k + "&t=tok&e=a%40b.cn" + tail}}, {{"tok", "a@b.cn"}}},
      {"no e-mail", {{"GET /login?" + k + "&t=tok2" + tail}}, {{"tok2", ""}}},
      {"missing key", {{"GET /login?t=tok&e=x" + tail}}, std::nullopt},
      {"wrong key", {{"GET /login?k=" + make_sync_key() + "&t=tok" + tail}}, std::nullopt},
      {"key in upper case", {{"GET /login?k=" + std::string(key_.size(), 'A') + "&t=tok" + tail}}, std::nullopt},
      {"empty token", {{"GET /login?" + k + "&t=&e=x" + tail}}, std::nullopt},
      {"repeated t, T and tt ignored", {{"GET /login?t=first&" + k + "&t=second&T=x&tt=y" + tail}}, {{"second", ""}}},
      {"escaped and raw plus", {{"GET /login?" + k + "&t=a%2Bb+c&e=x%2bz" + tail}}, {{"a+b+c", "x+z"}}},
      {"percent without two digits", {{"GET /login?" + k + "&t=ab%A&e=%zz%4" + tail}}, {{"ab%A", "%zz%4"}}},
      {"multi-byte escapes", {{"GET /login?" + k + "&t=%E4%B8%AD%e6%96%87&e=%FF" + tail}}, {{"中文", "\xEF\xBF\xBD"}}},
      {"later = belongs to the value", {{"GET /login?" + k + "&t=a=b==&e" + tail}}, {{"a=b==", ""}}},
      {"only in a header", {{"GET /pixel.gif HTTP/1.1\r\nReferer: http://x/login?" + k + "&t=hdr\r\nCookie: c=1\r\n\r\n"}},
       {{"hdr", ""}}},
      {"empty connection", {{}}, std::nullopt},
      {"not HTTP at all", {{std::string("\x00\xff\x16\x03\x01garbage", 14)}}, std::nullopt},
      {"split across reads", {{"GET /log", "in?" + k.substr(0, 10), k.substr(10) + "&t=sp", "lit&e=z" + tail}, 30ms},
       {{"split", "z"}}},
      {"long token in many reads",
       {{"GET /login?" + k + "&t=" + long_token.substr(0, 7000), long_token.substr(7000, 7000),
         long_token.substr(14000) + tail}, 20ms},
       {{long_token, ""}}},
      {"ends with the stream", {{"GET /login?" + k + "&t=whole"}}, {{"whole", ""}}},
      {"stalls mid-token", {{"GET /login?" + k + "&t=cut-off"}, 0ms, false}, std::nullopt},
      {"1 MB request", {{"GET /login?" + k + "&t=" + std::string(1 << 20, 'x') + tail}}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Without this, a file saved by an earlier row could pass for the result of this one.
    std::filesystem::remove(auth_path());
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(exchange(port_, row.send), login_sync_reply());
    // The client can have its reply before the listener has saved and printed. The capture
    // therefore stays open until this second connection is answered, and being empty it prints
    // nothing itself.
    settle();
    const std::string out = ::testing::internal::GetCapturedStdout();
    if (row.saved) {
      EXPECT_EQ(auth_load_token(), row.saved->first);
      EXPECT_EQ(read_auth_file().email, row.saved->second);
      EXPECT_EQ(out, "[登录] 已同步网页端登录态\n");
    } else {
      EXPECT_FALSE(std::filesystem::exists(auth_path()));
      EXPECT_EQ(out, "");
    }
  }
}

TEST_F(LoginSyncTest, ABeaconKeepsTheStoredRefreshTokenAndASilentClientDoesNotBlockTheNext) {
  // The beacon below carries no refresh token, so the stored one has to survive the rewrite of the
  // file.
  ASSERT_EQ(write_auth_file("old", "old@x", std::string("refresh-kept")), std::nullopt);
  // A client that connects and sends nothing holds the listener only until the read timeout.
  TcpStream silent;
  // `silent` connects first and stays open to the end of the test, so only the read timeout, not a
  // disconnect, can let the next client through.
  ASSERT_EQ(silent.connect("127.0.0.1", port_, SteadyClock::now() + 5s), std::nullopt);
  const auto start = SteadyClock::now();
  EXPECT_EQ(exchange(port_, Send{{"GET /login?k=" + key_ + "&t=new&e=n@x HTTP/1.1\r\n\r\n"}}), login_sync_reply());
  // The expected wait is about the 400 ms timeout. `exchange` itself would wait up to 15 s, so a
  // blocked listener fails here.
  EXPECT_LT(SteadyClock::now() - start, 5s);
  settle();
  EXPECT_EQ(auth_load_token(), "new");
  EXPECT_EQ(read_auth_file().refresh_token, "refresh-kept");
  EXPECT_EQ(read_auth_file().email, "n@x");
}

// The listener runs as a thread of the test process. Writing to a reset socket raises SIGPIPE,
// which by default would end the whole test program, not just fail this test.
TEST_F(LoginSyncTest, AClientThatResetsBeforeTheReplyDoesNotEndTheProcess) {
  for (int i = 0; i < 5; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string req = "GET /login?k=" + key_ + "&t=reset\r\n\r\n";
    ASSERT_EQ(::send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
    // Lingering switched on with zero seconds makes `close` send a reset instead of the normal
    // shutdown, so the listener's reply can hit a dead connection.
    linger hard{1, 0};  // close with a reset
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
  }
  // The reply here shows that the listener still serves after five resets; the stored token then
  // shows that at least one of those requests was read and saved.
  settle();
  EXPECT_EQ(auth_load_token(), "reset");
}

TEST(LoginSyncBind, APortInUseFailsAndAFreedPortBindsAgainAtOnce) {
  TempEnv env;
  std::uint16_t port;
  {
    // The inner scope destroys both listeners, which frees the port for the bind after it.
    LoginSyncListener first(make_sync_key());
    ASSERT_EQ(first.bind(0), std::nullopt);
    port = first.port();
    LoginSyncListener second(make_sync_key());
    EXPECT_EQ(second.bind(port), "Address already in use");
    // A finished connection leaves the port in TIME_WAIT.
    std::thread serve([&] { first.serve(); });
    EXPECT_EQ(exchange(port, Send{}), login_sync_reply());
    // The thread uses `first` by reference, so it has to be finished before the scope ends.
    first.stop();
    serve.join();
  }
  LoginSyncListener again(make_sync_key());
  EXPECT_EQ(again.bind(port), std::nullopt);
}

TEST(LoginSyncStart, ABindFailureLeavesNoPortSoTheLoginWindowStartsNoWatcher) {
  TempEnv env;
  LoginSyncListener holder(make_sync_key());
  ASSERT_EQ(holder.bind(0), std::nullopt);
  // `holder` already has this port, so the bind inside `start_login_sync` must fail.
  env.set("VANTOREL_LOGIN_SYNC_PORT", std::to_string(holder.port()));
  env.set("VANTOREL_LOGIN_URL", "http://127.0.0.1:1/console/login");
  platform::FakeShell shell;
  App app(shell);
  start_login_sync(app);
  // The state is registered even after the failure. Port 0 marks that nothing listens, while the
  // key is still made.
  ASSERT_NE(app.try_state<LoginSync>(), nullptr);
  EXPECT_EQ(app.state<LoginSync>().port, 0);
  EXPECT_EQ(app.state<LoginSync>().sync_key.size(), 32u);

  // The window opens all the same. At 1 ms a pass, a watcher would have left scripts within the
  // 100 ms below; `at("login")` also throws if no window was made.
  EXPECT_EQ(auth_open_login(app, 1ms), nullptr);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(shell.windows.at("login").scripts.empty());
}

}  // namespace
}  // namespace vantorel::testing
