/*
 * Checks the small HTTP client used for the DevTools port, first its response reader alone and
 * then whole calls over loopback. The reader is fed pieces as a socket might deliver them and must
 * say when the response is complete and what its body is. The call tests add what the reader
 * cannot decide: the exact request sent, the time limit, a peer that closes, stays silent or never
 * stops sending, and a refused port. Captured requests are read only after the server has been
 * destroyed, which joins its handler.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "cdp/http_local.h"
#include "support/loopback_server.h"
#include "support/temp_env.h"

namespace vantorel::cdp {
namespace {

using testing::LoopbackServer;
using testing::TcpStream;

// One response cut into pieces. The two flags tell a response that ends by its length from one
// that ends only when the peer closes. The result is checked either way, since the reader must
// give back what it has even when incomplete.
struct ReaderCase {
  const char* name;
  std::vector<std::string> chunks;
  bool complete_after_first;  // after the first chunk only
  bool complete;              // after all chunks
  std::string result;
};

TEST(HttpResponseReader, StopsAtContentLengthAndReturnsTheBody) {
  // A usable length marks the end of reading but does not trim the body: with length 3 and "hello"
  // the reader is complete, yet returns all 5 bytes. An unusable length counts as none, so such a
  // response never completes by itself.
  const ReaderCase cases[] = {
      {"any letter case", {"HTTP/1.1 200 OK\r\nCoNtEnT-LeNgTh: 5\r\n\r\nhello"}, true, true, "hello"},
      {"no blank after the colon", {"HTTP/1.1 200 OK\r\ncontent-length:5\r\n\r\nhello"}, true, true, "hello"},
      {"blanks around the value", {"HTTP/1.1 200 OK\r\nContent-Length: \t5 \r\n\r\nhello"}, true, true, "hello"},
      {"leading plus", {"HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello"}, true, true, "hello"},
      {"body arrives in pieces", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhe", "ll", "o"}, false, true, "hello"},
      {"header end split over reads", {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r", "\nok"}, false, true, "ok"},
      {"bytes beyond the length are kept", {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nhello"}, true, true, "hello"},
      {"the last length line decides",
       {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 5\r\n\r\nhe", "llo"}, false, true, "hello"},
      {"a later invalid line makes the length invalid",
       {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: x\r\n\r\nhello"}, false, false, "hello"},
      {"no length: read until the peer closes", {"HTTP/1.1 200 OK\r\nServer: x\r\n\r\nhello"}, false, false, "hello"},
      {"empty length", {"HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\nhi"}, false, false, "hi"},
      {"lone sign", {"HTTP/1.1 200 OK\r\nContent-Length: +\r\n\r\nhi"}, false, false, "hi"},
      {"negative", {"HTTP/1.1 200 OK\r\nContent-Length: -2\r\n\r\nhi"}, false, false, "hi"},
      {"overflow", {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nhi"}, false, false, "hi"},
      {"a name inside another line does not count",
       {"HTTP/1.1 200 OK\r\nX-Content-Length: 2\r\n\r\nhello"}, false, false, "hello"},
      {"no header end: the whole response", {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nok"}, false, false,
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nok"},
      {"three bytes only", {"\r\n\r"}, false, false, "\r\n\r"},
      {"zero length", {"HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n"}, true, true, ""},
      {"invalid UTF-8 is replaced", {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\na\xff" "b"}, true, true,
       "a\xEF\xBF\xBD" "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponseReader reader;
    // The first piece is fed alone so that completion can be checked at that point. "he" of a 5
    // byte body must not count as complete, while "hello" must.
    reader.feed(c.chunks[0]);
    EXPECT_EQ(reader.complete(), c.complete_after_first);
    for (std::size_t i = 1; i < c.chunks.size(); ++i) reader.feed(c.chunks[i]);
    EXPECT_EQ(reader.complete(), c.complete);
    EXPECT_EQ(reader.result(), c.result);
  }
}

std::string http_reply(const std::string& status, const std::string& body) {
  // The length counts bytes, as std::string::size does, so it also fits a body with multi-byte
  // characters.
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Answers every connection with `reply`, then keeps it open until the client closes it. A client
// still reading after `patience_ms` gets "LATE" appended, which shows up in its result.
LoopbackServer::Handler reply_and_hold(std::string reply, std::string* request_seen, int patience_ms = 3000) {
  // Captures by value, because the handler runs after this function has returned. Only the pointer
  // target stays shared, so the caller's string must outlive the server.
  return [=](TcpStream& c) {
    std::string request;
    testing::read_until(c, request, "\r\n\r\n", testing::in_ms(5000));
    if (request_seen) *request_seen = request;
    c.write_all(reply, testing::in_ms(5000));
    char buf[64];
    // Waits for the client to close. A close ends the read early and nothing more is sent; only a
    // client still connected at the end of the wait gets the extra text.
    auto r = c.read_some(buf, sizeof buf, testing::in_ms(patience_ms));
    if (r.status == TcpStream::ReadStatus::timed_out) c.write_all("LATE", testing::in_ms(1000));
  };
}

TEST(HttpLocal, SendsTheExactRequestAndStopsReadingAtContentLength) {
  const struct {
    const char* method;
    const char* path;
  } cases[] = {{"GET", "/json/version"}, {"PUT", "/json/new?about:blank"}, {"GET", "/json/close/ABC"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string request;
    std::uint16_t port;
    // Starts as a failure so that it can be assigned inside the block and checked after the server
    // is gone.
    Result<std::string> r = Failure{};
    {
      LoopbackServer server(reply_and_hold(http_reply("200 OK", "{\"Browser\":1}"), &request));
      port = server.port();
      r = http_local(port, c.method, c.path);
    }  // joins the server: its view of the request is complete
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), "{\"Browser\":1}");
    // Compares the whole request head, so a header added, dropped or moved makes the test fail.
    // The port in Host is the one the server was given.
    EXPECT_EQ(request, std::string(c.method) + " " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nAccept: application/json\r\nConnection: close\r\n\r\n");
  }
}

TEST(HttpLocal, ReadsUntilThePeerClosesWithoutALength) {
  LoopbackServer server([](TcpStream& c) {
    std::string request;
    testing::read_until(c, request, "\r\n\r\n", testing::in_ms(5000));
    // Without a length only the close ends the body. It goes out in two writes, and both parts
    // must be in the result.
    c.write_all("HTTP/1.1 404 Not Found\r\n\r\npart one, ", testing::in_ms(1000));
    c.write_all("part two", testing::in_ms(1000));
  });  // the handler returns and the connection closes
  auto r = http_local(server.port(), "GET", "/missing");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), "part one, part two");
}

TEST(HttpLocal, ASilentPeerEndsTheCallAtItsLimitWithWhatArrived) {
  testing::TempEnv env;
  env.set("VANTOREL_LOCAL_HTTP_TIMEOUT_MS", "300");
  // Headers without their end, then silence; the answer would come only after ten seconds.
  LoopbackServer server(reply_and_hold("HTTP/1.1 200 OK\r\nContent-Le", nullptr, 10000));
  // The limit of 300 ms runs out long before the peer's 10 seconds. Running out of time is a
  // success here, and with no header end the bytes received come back whole, status line included.
  auto r = http_local(server.port(), "GET", "/json/version");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), "HTTP/1.1 200 OK\r\nContent-Le");
}

TEST(HttpLocal, ARefusedPortFailsWithTheSystemsText) {
  // A free port has no listener, so the connect itself fails and there is no partial reply to
  // return.
  auto r = http_local(testing::free_port(), "GET", "/json/version");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Connection refused");
}

TEST(CdpAlive, NeedsTheWordBrowserInTheVersionBody) {
  const struct {
    const char* name;
    const char* body;  // nullptr: nothing listens
    bool alive;
  } cases[] = {
      {"browser answers", "{\"Browser\":\"Chrome/156\"}", true},
      {"word in lower case", "{\"browser\":\"x\"}", false},
      {"empty body", "", false},
      {"nothing listens", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempEnv env;
    // Declared before the server so that it outlives the handler that writes to it.
    std::string request;
    std::optional<LoopbackServer> server;
    // Used as it is when nothing listens; otherwise the server's own port replaces it.
    std::uint16_t port = testing::free_port();
    if (c.body) {
      server.emplace(reply_and_hold(http_reply("200 OK", c.body), &request));
      port = server->port();
    }
    env.set("VANTOREL_DEVTOOLS_PORT", std::to_string(port));
    EXPECT_EQ(cdp_alive(), c.alive);
    // Joins the handler before the request is read below. For the case without a server this does
    // nothing.
    server.reset();
    if (c.body) {
      EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET /json/version HTTP/1.1");
    }
  }
}

// A peer on the DevTools port that never stops sending: a body without end, or a head without
// its blank line. The call ends at its limit with a bounded reply.
TEST(HttpLocal, APeerThatKeepsSendingEndsTheCallAtItsLimit) {
  testing::TempEnv env;
  // Both heads leave the reader waiting for more, and the data never pauses. A limit that started
  // again with each read would therefore never run out.
  env.set("VANTOREL_LOCAL_HTTP_TIMEOUT_MS", "500");
  const struct {
    const char* name;
    std::string head;
  } cases[] = {
      {"endless body", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n"},
      {"endless head", "HTTP/1.1 200 OK\r\nX-Pad: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server([&](TcpStream& conn) {
      std::string request;
      testing::read_until(conn, request, "\r\n\r\n", testing::in_ms(5000));
      conn.write_all(c.head, testing::in_ms(1000));
      const std::string chunk(64 * 1024, 'x');
      // The peer sends for up to 8 seconds, twice the 4 seconds allowed below, so a call that
      // ignores its limit is caught instead of being ended by the peer.
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
      // The stopping check lets the server's destructor end this loop without waiting for the full
      // 8 seconds.
      while (std::chrono::steady_clock::now() < until && !server.stopping())
        if (conn.write_all(chunk, testing::in_ms(1000))) break;  // the client went away
    });
    auto started = std::chrono::steady_clock::now();
    auto r = http_local(server.port(), "GET", "/json/version");
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(r.ok()) << r.error();
    // The size is bounded as well as the time: on loopback, 64 KiB chunks can pile up quickly
    // within half a second.
    EXPECT_LE(r.value().size(), HttpResponseReader::kMaxResponse);
    EXPECT_LT(took, std::chrono::seconds(4)) << "the call ran on past its limit while data kept coming";
  }
}

TEST(HttpResponseReader, TheHeadsEndIsFoundAcrossPiecesAndTheSizeIsCapped) {
  HttpResponseReader split;
  // Each of the four bytes of the blank line's CR LF CR LF arrives in a different piece. A search
  // within single pieces, or one that looks back too few bytes, would miss it.
  for (const char* piece : {"HTTP/1.1 200 OK\r\nContent-Length: 2\r", "\n", "\r", "\nok"}) split.feed(piece);
  EXPECT_TRUE(split.complete());
  EXPECT_EQ(split.result(), "ok");

  HttpResponseReader endless;
  endless.feed("HTTP/1.1 200 OK\r\n");
  const std::string pad(4096, 'p');
  // The head never ends, so only the cap can make the reader complete. The loop also stops once
  // more than the cap has been fed, so a reader without a cap fails the check below instead of
  // looping forever.
  for (std::size_t fed = 0; fed <= HttpResponseReader::kMaxResponse && !endless.complete(); fed += pad.size())
    endless.feed(pad);
  EXPECT_TRUE(endless.complete());
  // The size is exactly the cap: the part of the last piece that goes beyond it is dropped, and
  // without a header end everything kept is returned.
  EXPECT_EQ(endless.result().size(), HttpResponseReader::kMaxResponse);
}

}  // namespace
}  // namespace vantorel::cdp
