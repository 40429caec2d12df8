#include <gtest/gtest.h>

#include "cdp/websocket.h"
#include "support/loopback_server.h"

namespace vantorel::cdp {
namespace {

using testing::in_ms;
using testing::LoopbackServer;
using testing::TcpStream;
using testing::WsFrame;
using Kind = WebSocketClient::Message::Kind;

std::string ws_url(const LoopbackServer& server, const std::string& path = "/devtools/page/T1") {
  return "ws://127.0.0.1:" + std::to_string(server.port()) + path;
}

TEST(WebSocketClient, HandshakeAsksForAnUpgradeWithoutOrigin) {
  std::string head;
  {
    LoopbackServer server([&](TcpStream& c) {
      std::string buffer;
      head = testing::ws_accept_handshake(c, buffer, in_ms(5000));
      WsFrame f;
      testing::ws_read_frame(c, buffer, f, in_ms(5000));  // wait for the client's close
    });
    auto client = WebSocketClient::open(ws_url(server, "/devtools/page/AB?x=1"), in_ms(5000));
    ASSERT_TRUE(client.ok()) << client.error();
    client.value()->send_close(in_ms(1000));
  }
  EXPECT_EQ(head.substr(0, head.find("\r\n")), "GET /devtools/page/AB?x=1 HTTP/1.1");
  EXPECT_NE(head.find("\r\nHost: 127.0.0.1:"), std::string::npos);
  EXPECT_NE(head.find("\r\nUpgrade: websocket"), std::string::npos);
  EXPECT_NE(head.find("\r\nConnection: Upgrade"), std::string::npos);
  EXPECT_NE(head.find("\r\nSec-WebSocket-Version: 13"), std::string::npos);
  EXPECT_NE(head.find("\r\nSec-WebSocket-Key: "), std::string::npos);
  EXPECT_EQ(head.find("Origin"), std::string::npos);
}

TEST(WebSocketClient, RefusedHandshakesAndBadAddressesFail) {
  const struct {
    const char* name;
    const char* answer;  // the server's whole reply to the handshake
    const char* error;
  } cases[] = {
      {"foreign origin refused", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", "HTTP error: HTTP/1.1 403 Forbidden"},
      {"wrong accept value",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: xyz\r\n\r\n",
       "handshake failed: wrong Sec-WebSocket-Accept"},
      {"closed before answering", "", "handshake failed: connection closed by the server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server([&](TcpStream& conn) {
      std::string buffer;
      testing::read_until(conn, buffer, "\r\n\r\n", in_ms(5000));
      conn.write_all(c.answer, in_ms(1000));
    });
    auto client = WebSocketClient::open(ws_url(server), in_ms(5000));
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error(), c.error);
  }
  for (const char* url : {"wss://127.0.0.1:9/x", "http://127.0.0.1:9/x", "ws://:9/x", "ws://127.0.0.1:99999/x"}) {
    SCOPED_TRACE(url);
    auto client = WebSocketClient::open(url, in_ms(1000));
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error(), std::string("URL error: unsupported WebSocket address ") + url);
  }
  auto refused = WebSocketClient::open("ws://127.0.0.1:" + std::to_string(testing::free_port()) + "/x", in_ms(1000));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Connection refused");
}

TEST(WebSocketClient, ReadsEveryLengthFormFragmentsAndAnswersPings) {
  const std::string medium(300, 'm');     // 16-bit length
  const std::string large(70000, 'L');    // 64-bit length
  WsFrame pong;
  {
    LoopbackServer server([&](TcpStream& c) {
      std::string buffer;
      testing::ws_accept_handshake(c, buffer, in_ms(5000));
      std::string out = testing::ws_server_frame(1, "short") + testing::ws_server_frame(1, medium) +
                        testing::ws_server_frame(2, large) + testing::ws_server_frame(1, "frag-", false) +
                        testing::ws_server_frame(9, "are you there") + testing::ws_server_frame(0, "men", false) +
                        testing::ws_server_frame(10, "unasked pong") + testing::ws_server_frame(0, "ted") +
                        testing::ws_server_frame(8, "");
      c.write_all(out, in_ms(5000));
      testing::ws_read_frame(c, buffer, pong, in_ms(5000));
      WsFrame close;
      testing::ws_read_frame(c, buffer, close, in_ms(5000));
    });
    auto opened = WebSocketClient::open(ws_url(server), in_ms(5000));
    ASSERT_TRUE(opened.ok()) << opened.error();
    WebSocketClient& client = *opened.value();
    const struct {
      Kind kind;
      std::string data;
    } expected[] = {{Kind::text, "short"}, {Kind::text, medium}, {Kind::binary, large}, {Kind::text, "frag-mented"},
                    {Kind::close, ""}};
    for (const auto& e : expected) {
      SCOPED_TRACE(e.data.substr(0, 12));
      auto r = client.read_message(in_ms(5000));
      ASSERT_EQ(r.status, WebSocketClient::ReadStatus::message) << r.error;
      EXPECT_EQ(r.message.kind, e.kind);
      EXPECT_EQ(r.message.data, e.data);
    }
    EXPECT_TRUE(client.closing());
    auto after = client.read_message(in_ms(100));
    EXPECT_EQ(after.status, WebSocketClient::ReadStatus::failed);
    EXPECT_EQ(client.send_text("late", in_ms(100)), "Trying to work with closed connection");
  }
  EXPECT_EQ(pong.opcode, 10);
  EXPECT_TRUE(pong.masked);
  EXPECT_EQ(pong.payload, "are you there");
}

TEST(WebSocketClient, SendsMaskedFramesWithEveryLengthForm) {
  const struct {
    std::size_t size;
    std::uint8_t length_bytes;
  } cases[] = {{0, 0}, {125, 0}, {126, 2}, {65535, 2}, {65536, 8}, {200000, 8}};
  std::vector<WsFrame> received;
  {
    LoopbackServer server([&](TcpStream& c) {
      std::string buffer;
      testing::ws_accept_handshake(c, buffer, in_ms(5000));
      for (std::size_t i = 0; i <= std::size(cases); ++i) {  // the messages, then the close
        WsFrame f;
        if (!testing::ws_read_frame(c, buffer, f, in_ms(5000))) break;
        received.push_back(f);
      }
    });
    auto opened = WebSocketClient::open(ws_url(server), in_ms(5000));
    ASSERT_TRUE(opened.ok()) << opened.error();
    for (const auto& c : cases) {
      std::string text(c.size, static_cast<char>('a' + c.size % 26));
      EXPECT_EQ(opened.value()->send_text(text, in_ms(5000)), std::nullopt);
    }
    EXPECT_EQ(opened.value()->send_close(in_ms(1000)), std::nullopt);
    EXPECT_EQ(opened.value()->send_close(in_ms(1000)), std::nullopt);  // closing once only
  }
  ASSERT_EQ(received.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].size);
    EXPECT_TRUE(received[i].fin);
    EXPECT_TRUE(received[i].masked);
    EXPECT_EQ(received[i].opcode, 1);
    EXPECT_EQ(received[i].length_bytes, cases[i].length_bytes);
    EXPECT_EQ(received[i].payload, std::string(cases[i].size, static_cast<char>('a' + cases[i].size % 26)));
  }
  EXPECT_EQ(received.back().opcode, 8);
  EXPECT_EQ(received.back().payload, "");  // a close without a code
}

TEST(WebSocketClient, AReadEndsAtItsDeadlineAndAPartFrameIsCompletedLater) {
  std::atomic<bool> send_rest{false};
  LoopbackServer server([&](TcpStream& c) {
    std::string buffer;
    testing::ws_accept_handshake(c, buffer, in_ms(5000));
    std::string frame = testing::ws_server_frame(1, std::string(1000, 'x'));
    c.write_all(frame.substr(0, 500), in_ms(1000));
    while (!send_rest && !server.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    c.write_all(frame.substr(500), in_ms(1000));
    WsFrame f;
    testing::ws_read_frame(c, buffer, f, in_ms(5000));
  });
  auto opened = WebSocketClient::open(ws_url(server), in_ms(5000));
  ASSERT_TRUE(opened.ok()) << opened.error();
  auto first = opened.value()->read_message(in_ms(200));
  EXPECT_EQ(first.status, WebSocketClient::ReadStatus::timed_out);
  send_rest = true;
  auto second = opened.value()->read_message(in_ms(5000));
  ASSERT_EQ(second.status, WebSocketClient::ReadStatus::message) << second.error;
  EXPECT_EQ(second.message.data, std::string(1000, 'x'));
  opened.value()->send_close(in_ms(1000));
}

TEST(WebSocketClient, ProtocolErrorsAndADroppedConnectionFailTheRead) {
  const struct {
    const char* name;
    std::string frames;
    const char* error;
  } cases[] = {
      {"continuation without a start", testing::ws_server_frame(0, "x"), "WebSocket protocol error: continuation without a message"},
      {"reserved bits", std::string("\xC1\x01x", 3), "WebSocket protocol error: reserved bits set"},
      {"fragmented ping", testing::ws_server_frame(9, "p", false), "WebSocket protocol error: bad control frame"},
      {"dropped mid-frame", testing::ws_server_frame(1, "hello").substr(0, 4), "Connection reset without closing handshake"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server([&](TcpStream& conn) {
      std::string buffer;
      testing::ws_accept_handshake(conn, buffer, in_ms(5000));
      conn.write_all(c.frames, in_ms(1000));
    });
    auto opened = WebSocketClient::open(ws_url(server), in_ms(5000));
    ASSERT_TRUE(opened.ok()) << opened.error();
    auto r = opened.value()->read_message(in_ms(5000));
    EXPECT_EQ(r.status, WebSocketClient::ReadStatus::failed);
    EXPECT_EQ(r.error, c.error);
  }
}

}  // namespace
}  // namespace vantorel::cdp
