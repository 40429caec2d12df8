/*
 * Runs cdp_connect against a fake DevTools endpoint on a real loopback port and checks both the
 * outcome and which tabs were closed afterwards. The fake reads one request head per connection
 * and branches on its first line: creating a tab, closing a tab, or upgrading to the page's
 * WebSocket, where the configured behaviour decides how far the exchange gets. Tab ids from close
 * requests are collected under a mutex, because the server's handler writes them while the test
 * reads them.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mutex>

#include "cdp/session.h"
#include "support/loopback_server.h"
#include "support/temp_env.h"

namespace vantorel::cdp {
namespace {

using testing::in_ms;
using testing::TcpStream;

enum class Socket { answers, refused, dropped, silent };

// A browser's DevTools endpoint on loopback: /json/new answers `new_tab_body` (with PORT replaced
// by its port), /json/close/<id> is recorded, and the page's WebSocket behaves as `socket` says.
class FakeDevtools {
 public:
  FakeDevtools(std::string new_tab_body, Socket socket)
      : body_(std::move(new_tab_body)), socket_(socket), server_([this](TcpStream& c) { serve(c); }) {}

  // The handler also calls this to put the real port into the tab's WebSocket address, since the
  // port is known only once the server exists.
  std::uint16_t port() const { return server_.port(); }
  std::vector<std::string> closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  void serve(TcpStream& c) {
    std::string buffer;
    if (!testing::read_until(c, buffer, "\r\n\r\n", in_ms(5000))) return;
    std::string line = buffer.substr(0, buffer.find("\r\n"));
    auto answer = [&](const std::string& body) {
      c.write_all("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body, in_ms(1000));
    };
    if (line.rfind("PUT /json/new?about:blank ", 0) == 0) {
      std::string body = body_;
      if (auto at = body.find("PORT"); at != std::string::npos) body.replace(at, 4, std::to_string(port()));
      answer(body);
    } else if (line.rfind("GET /json/close/", 0) == 0) {
      // The id is recorded before the answer goes out, so a client that has read the answer is
      // sure to find it in closed().
      std::lock_guard lock(mutex_);
      // The prefix "GET /json/close/" is 16 characters long. In "GET /json/close/TAB1 HTTP/1.1"
      // the next blank is at 20, so 4 characters are taken: TAB1.
      closed_.push_back(line.substr(16, line.find(' ', 16) - 16));
      answer("Target is closing");
    } else if (line.rfind("GET /devtools/page/", 0) == 0) {
      if (socket_ == Socket::refused) {
        c.write_all("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", in_ms(1000));
        return;
      }
      // The handshake and the frame reader share this buffer, so bytes already read past the
      // request head are not lost between them.
      std::string ws = buffer;
      testing::ws_accept_handshake(c, ws, in_ms(1000));
      testing::WsFrame frame;
      if (socket_ == Socket::dropped) {  // takes the first request, then goes away without a close
        testing::ws_read_frame(c, ws, frame, in_ms(5000));
        return;
      }
      // A silent browser still reads frames, so the client's sends succeed and only its wait for a
      // reply can fail.
      while (testing::ws_read_frame(c, ws, frame, in_ms(socket_ == Socket::silent ? 3000 : 5000))) {
        if (frame.opcode != 1 || socket_ == Socket::silent) continue;
        auto request = nlohmann::json::parse(frame.payload);
        c.write_all(testing::ws_server_frame(1, R"({"id":)" + std::to_string(request["id"].get<int>()) + R"(,"result":{}})"),
                    in_ms(1000));
      }
    }
  }

  std::string body_;
  Socket socket_;
  std::mutex mutex_;
  std::vector<std::string> closed_;
  // Declared last so that it is destroyed first: the handler uses the other members and must have
  // ended before they go.
  testing::LoopbackServer server_;
};

const char* kTab = R"({"id":"TAB1","type":"page","webSocketDebuggerUrl":"ws://127.0.0.1:PORT/devtools/page/TAB1"})";

TEST(CdpConnect, OpensATabAndItsSocketAndEnablesTheDomains) {
  FakeDevtools browser(kTab, Socket::answers);
  auto session = cdp_connect(browser.port());
  ASSERT_TRUE(session.ok()) << session.error();
  EXPECT_EQ(session.value().target_id(), "TAB1");
  // Enabling the Page, Runtime and Network domains uses ids 1 to 3.
  EXPECT_EQ(session.value().last_request_id(), 3);
  EXPECT_EQ(session.value().port(), browser.port());
  EXPECT_TRUE(browser.closed().empty());
  cdp_close(session.value());
  EXPECT_EQ(browser.closed(), std::vector<std::string>{"TAB1"});
}

TEST(CdpConnect, AFailedConnectClosesTheTabItOpened) {
  testing::TempEnv env;
  // Shortens the wait for a reply to one second, well below the three seconds for which the silent
  // browser keeps reading.
  env.set("VANTOREL_CDP_CALL_SECONDS", "1");
  const struct {
    const char* name;
    const char* body;
    Socket socket;
    const char* error;
    // A tab can be closed only if the reply named it. The rows whose body has no id therefore
    // expect an empty list, even when the body was valid JSON.
    std::vector<std::string> closed;
  } cases[] = {
      {"reply is not JSON", "<html>", Socket::answers, "解析 /json/new 失败：", {}},
      {"no WebSocket address", R"({"id":"TAB1"})", Socket::answers, "未拿到 webSocketDebuggerUrl（CDP 版本可能要求 PUT）",
       {"TAB1"}},
      {"WebSocket address not text", R"({"webSocketDebuggerUrl":5})", Socket::answers,
       "未拿到 webSocketDebuggerUrl（CDP 版本可能要求 PUT）", {}},
      {"WebSocket refused", kTab, Socket::refused, "连 CDP WebSocket 失败：HTTP error: HTTP/1.1 403 Forbidden", {"TAB1"}},
      {"connection dropped", kTab, Socket::dropped, "CDP 读失败：Connection reset without closing handshake", {"TAB1"}},
      {"browser stays silent", kTab, Socket::silent, "CDP 超时：Page.enable", {"TAB1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDevtools browser(c.body, c.socket);
    auto session = cdp_connect(browser.port());
    ASSERT_FALSE(session.ok());
    // Only the start is compared, because the JSON parser's own message follows the prefix in the
    // first case.
    EXPECT_EQ(session.error().substr(0, std::string(c.error).size()), c.error);
    EXPECT_EQ(browser.closed(), c.closed);
  }
  // With no listener the very first request fails, and the system's text comes back without a
  // prefix.
  auto nobody = cdp_connect(testing::free_port());
  ASSERT_FALSE(nobody.ok());
  EXPECT_EQ(nobody.error(), "Connection refused");
}

}  // namespace
}  // namespace vantorel::cdp
