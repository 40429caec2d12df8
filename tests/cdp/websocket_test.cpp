/*
 * Checks the WebSocket client against scripted peers on the loopback interface, and the frame
 * receiver alone on bytes fed straight to it. In the client tests a server handler reads the
 * handshake, writes prepared bytes and often reads what the client sends back, while the test
 * thread opens the client and checks its results. Where the handler fills a local variable that is
 * checked later, the server sits in an inner block: its destructor joins the worker, and only then
 * may the test thread read that variable. Most tests are tables of cases, each named through
 * SCOPED_TRACE.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "cdp/websocket.h"
#include "core/text.h"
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
    // Leaving this block destroys the client first and then the server, which waits for the
    // handler; after that `head` is complete and no other thread touches it.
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
  // The path and its query must reach the request line unchanged.
  EXPECT_EQ(head.substr(0, head.find("\r\n")), "GET /devtools/page/AB?x=1 HTTP/1.1");
  EXPECT_NE(head.find("\r\nHost: 127.0.0.1:"), std::string::npos);
  EXPECT_NE(head.find("\r\nUpgrade: websocket"), std::string::npos);
  EXPECT_NE(head.find("\r\nConnection: Upgrade"), std::string::npos);
  EXPECT_NE(head.find("\r\nSec-WebSocket-Version: 13"), std::string::npos);
  EXPECT_NE(head.find("\r\nSec-WebSocket-Key: "), std::string::npos);
  // Chrome's DevTools endpoint can refuse a handshake whose Origin it does not allow, so none may
  // be sent. The search covers the whole head, not just the header names.
  EXPECT_EQ(head.find("Origin"), std::string::npos);
}

TEST(WebSocketClient, RefusedHandshakesAndBadAddressesFail) {
  // The second answer is a complete 101 whose accept value alone is wrong, so a client that looked
  // only at the status would take it. The third is empty: the handler returns without a reply and
  // the client sees the connection end.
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
      // The request is read to its end before the answer goes out: closing a socket with unread
      // input can make TCP send a reset, and the client might then report that instead of the
      // reply.
      testing::read_until(conn, buffer, "\r\n\r\n", in_ms(5000));
      conn.write_all(c.answer, in_ms(1000));
    });
    auto client = WebSocketClient::open(ws_url(server), in_ms(5000));
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error(), c.error);
  }
  // Two other schemes, a missing host and a port above 65535. The error has to name the address
  // just as it was given.
  for (const char* url : {"wss://127.0.0.1:9/x", "http://127.0.0.1:9/x", "ws://:9/x", "ws://127.0.0.1:99999/x"}) {
    SCOPED_TRACE(url);
    auto client = WebSocketClient::open(url, in_ms(1000));
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error(), std::string("URL error: unsupported WebSocket address ") + url);
  }
  // free_port closes its listener before it returns, so this connection attempt meets a port where
  // nobody answers.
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
      // Eleven frames that make six messages. The ping and the pong stand between the fragments of
      // "frag-mented" and must neither end that message nor add to it. The last text is one
      // three-byte character, sent as two bytes and then one, so a check of each fragment by
      // itself would wrongly reject it.
      std::string out = testing::ws_server_frame(1, "short") + testing::ws_server_frame(1, medium) +
                        testing::ws_server_frame(2, large) + testing::ws_server_frame(1, "frag-", false) +
                        testing::ws_server_frame(9, "are you there") + testing::ws_server_frame(0, "men", false) +
                        testing::ws_server_frame(10, "unasked pong") + testing::ws_server_frame(0, "ted") +
                        // a character cut between two fragments is whole in the message
                        testing::ws_server_frame(1, "\xe4\xb8", false) + testing::ws_server_frame(0, "\xad") +
                        testing::ws_server_frame(8, "");
      c.write_all(out, in_ms(5000));
      // The client meets the ping before the close, so its pong is the first frame to come back
      // and its answer to the close the second.
      testing::ws_read_frame(c, buffer, pong, in_ms(5000));
      WsFrame close;
      testing::ws_read_frame(c, buffer, close, in_ms(5000));
    });
    auto opened = WebSocketClient::open(ws_url(server), in_ms(5000));
    ASSERT_TRUE(opened.ok()) << opened.error();
    WebSocketClient& client = *opened.value();
    // The ping and the pong are missing from this list because read_message handles them without
    // returning them; the close does come out as a message of its own.
    const struct {
      Kind kind;
      std::string data;
    } expected[] = {{Kind::text, "short"}, {Kind::text, medium}, {Kind::binary, large}, {Kind::text, "frag-mented"},
                    {Kind::text, "中"}, {Kind::close, ""}};
    for (const auto& e : expected) {
      SCOPED_TRACE(e.data.substr(0, 12));
      auto r = client.read_message(in_ms(5000));
      ASSERT_EQ(r.status, WebSocketClient::ReadStatus::message) << r.error;
      EXPECT_EQ(r.message.kind, e.kind);
      EXPECT_EQ(r.message.data, e.data);
    }
    // Once the server's close has been read the connection is finished: a further read fails and a
    // send returns an error text, where a successful send returns nullopt.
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
  // Both sides of each limit: 125 is the most the second byte can hold, 65535 the most that fits
  // in two length bytes. A frame in a longer form than needed fails the length_bytes check. The
  // largest case is bigger than the 65536-byte chunk of ws_read_frame, so it takes several reads
  // to arrive.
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
      // The letter depends on the size, so neighbouring cases differ in content too: 125 % 26 is
      // 21, which gives 'v', and 126 gives 'w'.
      std::string text(c.size, static_cast<char>('a' + c.size % 26));
      EXPECT_EQ(opened.value()->send_text(text, in_ms(5000)), std::nullopt);
    }
    EXPECT_EQ(opened.value()->send_close(in_ms(1000)), std::nullopt);
    EXPECT_EQ(opened.value()->send_close(in_ms(1000)), std::nullopt);  // closing once only
  }
  // Has to stop the test on a mismatch, since the loop below indexes `received` by case number.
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
  // Declared before the server so that it outlives the handler that polls it. The handler also
  // watches stopping(): if a failed assertion leaves the test early, send_rest stays false and the
  // server's destructor would otherwise wait for it forever.
  std::atomic<bool> send_rest{false};
  LoopbackServer server([&](TcpStream& c) {
    std::string buffer;
    testing::ws_accept_handshake(c, buffer, in_ms(5000));
    std::string frame = testing::ws_server_frame(1, std::string(1000, 'x'));
    // The frame is 1004 bytes, 4 of header and 1000 of payload, so this half carries the whole
    // header and 496 bytes of payload.
    c.write_all(frame.substr(0, 500), in_ms(1000));
    while (!send_rest && !server.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    c.write_all(frame.substr(500), in_ms(1000));
    WsFrame f;
    testing::ws_read_frame(c, buffer, f, in_ms(5000));
  });
  auto opened = WebSocketClient::open(ws_url(server), in_ms(5000));
  ASSERT_TRUE(opened.ok()) << opened.error();
  // Takes in the first half and then runs out of time. The client has to keep those bytes, because
  // the server never sends them again.
  auto first = opened.value()->read_message(in_ms(200));
  EXPECT_EQ(first.status, WebSocketClient::ReadStatus::timed_out);
  send_rest = true;
  // Only the remaining 504 bytes arrive now; the full message shows that they were joined to the
  // part read earlier.
  auto second = opened.value()->read_message(in_ms(5000));
  ASSERT_EQ(second.status, WebSocketClient::ReadStatus::message) << second.error;
  EXPECT_EQ(second.message.data, std::string(1000, 'x'));
  // Gives the handler's last read a frame to return with, so the server's destructor need not wait
  // for that read's deadline.
  opened.value()->send_close(in_ms(1000));
}

TEST(WebSocketClient, ProtocolErrorsAndADroppedConnectionFailTheRead) {
  // 0xC1 is the final-frame bit 0x80, the reserved bit 0x40 and opcode 1. The dropped frame is 7
  // bytes long when whole; 4 of them are sent, the header and "he", and then the handler returns.
  // The last case is a well-formed frame whose text holds the byte 0xFF, which never occurs in
  // UTF-8.
  const struct {
    const char* name;
    std::string frames;
    const char* error;
  } cases[] = {
      {"continuation without a start", testing::ws_server_frame(0, "x"), "WebSocket protocol error: continuation without a message"},
      {"reserved bits", std::string("\xC1\x01x", 3), "WebSocket protocol error: reserved bits set"},
      {"fragmented ping", testing::ws_server_frame(9, "p", false), "WebSocket protocol error: bad control frame"},
      {"dropped mid-frame", testing::ws_server_frame(1, "hello").substr(0, 4), "Connection reset without closing handshake"},
      {"text not UTF-8", testing::ws_server_frame(1, "{\"id\":1,\"x\":\"\xff\"}"),
       "WebSocket protocol error: text message is not UTF-8"},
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

// The receiver alone, fed what a server sends.
TEST(WsReceiver, FramesThatFailTheConnectionAndCloseFrames) {
  using EK = WsReceiver::Event::Kind;
  auto close_frame = [](std::string payload) { return testing::ws_server_frame(8, payload); };
  // Two bytes of close code; a case may append a reason to them. With 124 bytes of reason the
  // payload is 126 bytes, one more than a control frame may carry.
  auto code = [](std::uint16_t c) { return ws_close_payload(c); };
  // In the first case 0x81 is a final text frame and 0x85 the mask bit with length 5; four key
  // bytes and five payload bytes follow, so the mask is all that is wrong with it. "abcde" is a
  // literal of its own because those letters are hex digits and would be read as part of the \x04
  // escape. Code 1002 stands for a protocol error, 1007 for text that is not valid UTF-8.
  const struct {
    const char* name;
    std::string bytes;
    EK kind;
    // Zero for events that carry no code, which includes a close with an empty payload.
    std::uint16_t code;  // the close code read, or the one to fail with
  } cases[] = {
      {"masked frame from the server", std::string("\x81\x85\x01\x02\x03\x04", 6) + "abcde", EK::error, 1002},
      {"close without payload", close_frame(""), EK::close, 0},
      {"close with a one-byte payload", close_frame("\x03"), EK::error, 1002},
      {"close 1000", close_frame(code(1000) + "bye"), EK::close, 1000},
      {"close 1011", close_frame(code(1011)), EK::close, 1011},
      {"close 3000", close_frame(code(3000)), EK::close, 3000},
      {"close 4999", close_frame(code(4999)), EK::close, 4999},
      {"close 0", close_frame(code(0)), EK::error, 1002},
      {"close 999", close_frame(code(999)), EK::error, 1002},
      {"close 1004 (reserved)", close_frame(code(1004)), EK::error, 1002},
      {"close 1005 (never sent)", close_frame(code(1005)), EK::error, 1002},
      {"close 1006 (never sent)", close_frame(code(1006)), EK::error, 1002},
      {"close 1015 (never sent)", close_frame(code(1015)), EK::error, 1002},
      {"close 2999", close_frame(code(2999)), EK::error, 1002},
      {"close 5000", close_frame(code(5000)), EK::error, 1002},
      {"close reason not UTF-8", close_frame(code(1000) + "\xff"), EK::error, 1007},
      // Control frames carry at most 125 bytes, whatever length form they use.
      {"ping of 125 bytes", testing::ws_server_frame(9, std::string(125, 'p')), EK::ping, 0},
      {"ping of 126 bytes", testing::ws_server_frame(9, std::string(126, 'p')), EK::error, 1002},
      {"close of 126 bytes", close_frame(code(1000) + std::string(124, 'r')), EK::error, 1002},
      {"unknown opcode 3", testing::ws_server_frame(3, "x"), EK::error, 1002},
      {"unknown control opcode 11", testing::ws_server_frame(11, "x"), EK::error, 1002},
      // Text must be UTF-8, checked over the whole message; binary may be any bytes.
      {"text in UTF-8", testing::ws_server_frame(1, "\xe4\xb8\xad\xf0\x9f\x98\x80"), EK::text, 0},
      {"empty text", testing::ws_server_frame(1, ""), EK::text, 0},
      {"text with a stray byte", testing::ws_server_frame(1, "ab\xff"), EK::error, 1007},
      {"text with a character cut at its end", testing::ws_server_frame(1, "ab\xe4\xb8"), EK::error, 1007},
      {"text with an overlong form", testing::ws_server_frame(1, "\xc0\xaf"), EK::error, 1007},
      {"text with a UTF-16 surrogate", testing::ws_server_frame(1, "\xed\xa0\x80"), EK::error, 1007},
      {"text with a code point beyond U+10FFFF", testing::ws_server_frame(1, "\xf4\x90\x80\x80"), EK::error, 1007},
      {"text cut into fragments inside a character",
       testing::ws_server_frame(1, "\xf0\x9f", false) + testing::ws_server_frame(0, "\x98", false) +
           testing::ws_server_frame(0, "\x80"), EK::text, 0},
      {"fragmented text that ends inside a character",
       testing::ws_server_frame(1, "ok", false) + testing::ws_server_frame(0, "\xf0\x9f\x98"), EK::error, 1007},
      {"binary that is not UTF-8", testing::ws_server_frame(2, "\xff\xfe"), EK::binary, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new receiver for each case, since one that has failed stays failed.
    WsReceiver r;
    r.feed(c.bytes);
    // One call has to walk through all the frames of a fragmented message: the character sent in
    // pieces of two, one and one bytes comes out as a single text event.
    auto e = r.next();
    EXPECT_EQ(e.kind, c.kind) << e.data;
    EXPECT_EQ(e.close_code, c.code);
    if (c.kind == EK::error) EXPECT_EQ(r.next().kind, EK::error) << "an error is final";
  }
}

TEST(WsReceiver, TheMessageSizeCap) {
  using EK = WsReceiver::Event::Kind;
  // Builds the ten bytes of a frame header with an eight-byte length and no payload, so a huge
  // message can be announced without being allocated. 0x82 starts a complete binary message, 0x80
  // is the final continuation of one already begun.
  auto header = [](std::uint8_t first, std::uint64_t length) {
    std::string h{static_cast<char>(first), static_cast<char>(127)};
    for (int shift = 56; shift >= 0; shift -= 8) h.push_back(static_cast<char>((length >> shift) & 0xFF));
    return h;
  };
  const std::uint64_t cap = WsReceiver::kMaxMessage;
  // With 3 bytes already received, a final fragment of cap - 2 makes cap + 1 and fails, while cap
  // - 3 makes exactly the cap and waits for its payload.
  const struct {
    const char* name;
    std::string bytes;
    EK kind;
  } cases[] = {
      // Decided from the length alone, before any of the payload arrives.
      {"a message of the cap waits for its bytes", header(0x82, cap), EK::need_more},
      {"one byte over the cap", header(0x82, cap + 1), EK::error},
      {"a length with the top bit set (a protocol error)", header(0x82, 1ull << 63), EK::error},
      {"fragments that add up to more", testing::ws_server_frame(2, "abc", false) + header(0x80, cap - 2), EK::error},
      {"fragments that add up to the cap", testing::ws_server_frame(2, "abc", false) + header(0x80, cap - 3),
       EK::need_more},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WsReceiver r;
    r.feed(c.bytes);
    auto e = r.next();
    EXPECT_EQ(e.kind, c.kind) << e.data;
    // The expected code comes from the case's name: "protocol" in it means 1002, anything else
    // 1009, message too big. Renaming a case can therefore change what it checks. The length with
    // the top bit set is also over the cap, but has to be reported as the protocol error.
    if (c.kind == EK::error) EXPECT_EQ(e.close_code, std::string(c.name).find("protocol") != std::string::npos ? 1002 : 1009);
  }
}

// What the client sends back: a protocol error fails the connection with 1002; a server's close
// is answered with its own code.
TEST(WebSocketClient, AnswersAServersCloseAndFailsOnProtocolErrorsWithTheirCode) {
  // The answer to 1001 repeats the code without the reason "going", and a close without a code is
  // answered with an empty payload. In the last case 0xE4 opens a three-byte character and the
  // next fragment brings only its second byte, so the message ends inside the character.
  const struct {
    const char* name;
    std::string frames;
    WebSocketClient::ReadStatus status;
    std::string reply;  // the payload of the close frame the client sends back
  } cases[] = {
      {"server closes with 1001", testing::ws_server_frame(8, ws_close_payload(1001) + "going"),
       WebSocketClient::ReadStatus::message, ws_close_payload(1001)},
      {"server closes without a code", testing::ws_server_frame(8, ""), WebSocketClient::ReadStatus::message, ""},
      {"masked frame", std::string("\x81\x81\x01\x02\x03\x04", 6) + "x", WebSocketClient::ReadStatus::failed,
       ws_close_payload(1002)},
      {"one-byte close", testing::ws_server_frame(8, "x"), WebSocketClient::ReadStatus::failed, ws_close_payload(1002)},
      {"text not UTF-8", testing::ws_server_frame(1, "ok \xe4", false) + testing::ws_server_frame(0, "\xb8"),
       WebSocketClient::ReadStatus::failed, ws_close_payload(1007)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WsFrame reply;
    bool got = false;
    {
      LoopbackServer server([&](TcpStream& conn) {
        std::string buffer;
        testing::ws_accept_handshake(conn, buffer, in_ms(5000));
        conn.write_all(c.frames, in_ms(1000));
        // The test never calls send_close, so the frame read here is one the client sends of its
        // own accord.
        got = testing::ws_read_frame(conn, buffer, reply, in_ms(5000));
      });
      auto opened = WebSocketClient::open(ws_url(server), in_ms(5000));
      ASSERT_TRUE(opened.ok()) << opened.error();
      auto r = opened.value()->read_message(in_ms(5000));
      EXPECT_EQ(r.status, c.status) << r.error;
    }
    // Without a frame, `reply` would still hold the defaults of WsFrame and the checks below would
    // say nothing about the client.
    ASSERT_TRUE(got);
    EXPECT_EQ(reply.opcode, 8);
    EXPECT_EQ(reply.payload, c.reply);
  }
}

// Pings and pongs that never stop count against the read's deadline.
TEST(WebSocketClient, AFloodOfControlFramesEndsTheReadAtItsDeadline) {
  // Both kinds are tried because they load the client differently: a ping has to be answered, so
  // the read also writes, while a pong is just dropped.
  for (std::uint8_t opcode : {std::uint8_t{9}, std::uint8_t{10}}) {
    SCOPED_TRACE(opcode == 9 ? "pings" : "pongs");
    LoopbackServer server([&](TcpStream& conn) {
      std::string buffer;
      testing::ws_accept_handshake(conn, buffer, in_ms(5000));
      std::string burst;
      // Each frame is 7 bytes, so a burst is 3584 bytes and one read can bring in many frames at
      // once.
      for (int i = 0; i < 512; ++i) burst += testing::ws_server_frame(opcode, "flood");
      // Longer than the 3 seconds allowed below, so the flood is still running when the read has
      // to end. stopping() ends it early once the test is done.
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
      char sink[65536];
      while (std::chrono::steady_clock::now() < until && !server.stopping()) {
        if (conn.write_all(burst, in_ms(1000))) break;
        // Left unread, the pongs would fill the socket buffers until the client could no longer
        // write.
        conn.read_some(sink, sizeof sink, in_ms(0));  // drop the pongs
      }
    });
    auto opened = WebSocketClient::open(ws_url(server), in_ms(5000));
    ASSERT_TRUE(opened.ok()) << opened.error();
    auto started = std::chrono::steady_clock::now();
    auto r = opened.value()->read_message(in_ms(300));
    // Timed out, or failed when answering a ping could not finish in time: never still reading.
    EXPECT_NE(r.status, WebSocketClient::ReadStatus::message);
    // Ten times the read's deadline, yet far less than the 8 seconds of the flood: a read that
    // ended only because the flood did would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  }
}

TEST(WebSocketClient, ARefusedHandshakesStatusLineIsShortValidText) {
  LoopbackServer server([&](TcpStream& conn) {
    std::string buffer;
    testing::read_until(conn, buffer, "\r\n\r\n", in_ms(5000));
    std::string line = "HTTP/1.1 400 ";
    // Alternates 0xE4, which needs two continuation bytes after it, with 0xFF, which is never
    // valid, so no part of this tail is proper UTF-8.
    for (int i = 0; i < 60000; ++i) line += static_cast<char>(i % 2 ? '\xff' : '\xe4');
    conn.write_all(line + "\r\n\r\n", in_ms(2000));
  });
  auto client = WebSocketClient::open(ws_url(server), in_ms(5000));
  ASSERT_FALSE(client.ok());
  // The server's bytes end up in the error text, so they must be made valid and cut to length: at
  // most 200 bytes are left of a status line of over 60000.
  EXPECT_TRUE(utf8_valid(client.error()));
  EXPECT_LE(client.error().size(), 200u);
  // rfind from position 0 can match only at the start, so this checks that the readable beginning
  // of the line survives.
  EXPECT_EQ(client.error().rfind("HTTP error: HTTP/1.1 400 ", 0), 0u) << client.error();
}

}  // namespace
}  // namespace vantorel::cdp
