/*
 * Checks the DevTools session and the page functions built on it without a browser. A scripted
 * transport takes the place of the WebSocket: each request sent is recorded, parsed and handed to
 * the test's responder, and the returned messages are queued for the following reads. The tests
 * can thus put events, foreign replies, junk or failures ahead of the awaited reply and compare
 * the exact requests. Closing a tab still goes over HTTP, so the fixture gives the session a free
 * port, and one test runs a real loopback server for it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <deque>
#include <thread>

#include "cdp/page.h"
#include "cdp/session.h"
#include "support/loopback_server.h"
#include "support/temp_env.h"

namespace vantorel::cdp {
namespace {

using Incoming = CdpTransport::Incoming;

Incoming text(const std::string& s) { return {Incoming::Kind::text, s}; }
// The rest is pasted in as raw JSON members without a leading comma. An empty one gives just
// {"id":1}, a reply with neither result nor error.
Incoming reply(std::int64_t id, const std::string& rest) {
  return text("{\"id\":" + std::to_string(id) + (rest.empty() ? "" : "," + rest) + "}");
}

// A browser played from a script: for each request sent, `respond` gives the messages that
// follow it. With nothing queued, a read waits until its deadline.
class ScriptedTransport final : public CdpTransport {
 public:
  using Responder = std::function<std::vector<Incoming>(const SortedJson& request)>;
  explicit ScriptedTransport(Responder respond) : respond_(std::move(respond)) {}

  std::optional<std::string> send_text(const std::string& message, Deadline) override {
    // Recorded before a failure is reported, so a request whose sending failed is in the list as
    // well.
    sent.push_back(message);
    // On a send error the responder is not asked and nothing is queued, as the request never
    // reached the browser.
    if (send_error) return send_error;
    for (auto& in : respond_(SortedJson::parse(message))) queue_.push_back(std::move(in));
    return std::nullopt;
  }
  Incoming receive(Deadline deadline) override {
    if (queue_.empty()) {
      // Waits in real time, so tests that expect a timeout shorten the call's limit through the
      // environment.
      std::this_thread::sleep_until(deadline);
      return {Incoming::Kind::timed_out, {}};
    }
    Incoming in = std::move(queue_.front());
    queue_.pop_front();
    return in;
  }
  void close() override { ++closes; }

  std::vector<std::string> sent;
  std::optional<std::string> send_error;
  // Counts the calls instead of setting a flag, so that closing twice would also be noticed.
  int closes = 0;

 private:
  Responder respond_;
  std::deque<Incoming> queue_;
};

// Answers every request with an empty result.
std::vector<Incoming> answer_all(const SortedJson& r) { return {reply(r["id"], "\"result\":{}")}; }

// A session on a scripted transport; closing its tab reaches a port where nothing listens.
struct Fixture {
  explicit Fixture(ScriptedTransport::Responder respond = answer_all) {
    auto t = std::make_unique<ScriptedTransport>(std::move(respond));
    // The plain pointer is taken before ownership moves into the session. It stays valid for as
    // long as the session keeps the transport.
    transport = t.get();
    session.emplace(std::move(t), testing::free_port(), "TARGET1");
  }
  ScriptedTransport* transport;
  std::optional<CdpSession> session;
};

TEST(CdpSession, RequestsCarryGrowingIdsAndSortedMembers) {
  Fixture f;
  ASSERT_EQ(cdp_enable_domains(*f.session), std::nullopt);
  auto value = cdp_evaluate(*f.session, "1+1");
  ASSERT_TRUE(value.ok()) << value.error();
  // Three ids went to enabling the domains and the fourth to the evaluation: one counter serves
  // the whole session.
  EXPECT_EQ(f.session->last_request_id(), 4);
  const std::vector<std::string> expected = {
      R"({"id":1,"method":"Page.enable","params":{}})",
      R"({"id":2,"method":"Runtime.enable","params":{}})",
      R"({"id":3,"method":"Network.enable","params":{}})",
      R"({"id":4,"method":"Runtime.evaluate","params":{"awaitPromise":true,"expression":"1+1","returnByValue":true}})",
  };
  // Compared as text, not as parsed JSON, so the order of the members counts too: awaitPromise,
  // expression, returnByValue.
  EXPECT_EQ(f.transport->sent, expected);
}

TEST(CdpSession, ReplyHandling) {
  const struct {
    const char* name;
    // All of these are queued by the one request, so the call has to read past the ones that are
    // not its own to reach the reply with id 1. The ids "1" and 1.5 are no match, as only an
    // integer counts.
    std::vector<Incoming> after_request;  // id 1 is the call's own
    bool ok;
    std::string expected;  // the result as JSON, or the error text
  } cases[] = {
      {"result returned", {reply(1, R"("result":{"frameId":"F"})")}, true, R"({"frameId":"F"})"},
      {"no result gives an empty object", {reply(1, "")}, true, "{}"},
      {"error member, code before message",
       {reply(1, R"("error":{"message":"'No.such' wasn't found","code":-32601})")}, false,
       R"(CDP 错误：{"code":-32601,"message":"'No.such' wasn't found"})"},
      {"events, other ids and junk are skipped",
       {text(R"({"method":"Page.loadEventFired","params":{}})"), reply(7, R"("result":{"x":7})"), text("not json"),
        text(R"({"id":"1","result":{"x":"string id"}})"), text(R"({"id":1.5,"result":{}})"), text("[1,2]"),
        reply(1, R"("result":{"x":1})")},
       true, R"({"x":1})"},
      {"lone surrogate still read", {reply(1, R"("result":{"v":"a\ud800"})")}, true, R"({"v":"a\uFFFD"})"},
      {"invalid UTF-8 still read", {text("{\"id\":1,\"result\":{\"v\":\"\xff\"}}")}, true, R"({"v":"\uFFFD"})"},
      {"browser closed the connection", {{Incoming::Kind::closed, ""}}, false, "CDP 连接被关闭"},
      {"read failure", {{Incoming::Kind::failed, "Connection reset without closing handshake"}}, false,
       "CDP 读失败：Connection reset without closing handshake"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f([&](const SortedJson&) { return c.after_request; });
    auto r = cdp_call(*f.session, "Page.navigate", {{"url", "about:blank"}});
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? r.value().dump() : r.error());
    // Results are compared as JSON values, where layout does not matter. Errors are compared as
    // text, which also fixes the order of code and message inside them.
    if (c.ok) EXPECT_EQ(r.value(), SortedJson::parse(c.expected));
    else EXPECT_EQ(r.error(), c.expected);
  }
}

TEST(CdpSession, SendFailureIsTheClientsText) {
  Fixture f;
  f.transport->send_error = "Broken pipe";
  auto r = cdp_call(*f.session, "Page.enable", SortedJson::object());
  ASSERT_FALSE(r.ok());
  // Unlike a read failure, a send failure carries no prefix of its own.
  EXPECT_EQ(r.error(), "Broken pipe");
}

TEST(CdpSession, ASilentBrowserOrOneSendingOnlyEventsTimesOut) {
  testing::TempEnv env;
  // One second for each call that is meant to run out of time below.
  env.set("VANTOREL_CDP_CALL_SECONDS", "1");
  {
    Fixture silent([](const SortedJson&) { return std::vector<Incoming>{}; });
    auto r = cdp_call(*silent.session, "Page.navigate", {{"url", "x"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "CDP 超时：Page.navigate");
  }
  {
    // Events keep coming, one every 10 ms, but never the reply.
    class Chatty final : public CdpTransport {
     public:
      std::optional<std::string> send_text(const std::string&, Deadline) override { return std::nullopt; }
      Incoming receive(Deadline) override {
        // This transport never reports a timeout and ignores the deadline it is given. The call
        // must therefore check the time itself between messages, or it would read events forever.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return text(R"({"method":"Network.dataReceived","params":{}})");
      }
      void close() override {}
    };
    CdpSession chatty(std::make_unique<Chatty>(), testing::free_port(), "T");
    auto r = cdp_call(chatty, "Runtime.evaluate", SortedJson::object());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "CDP 超时：Runtime.evaluate");
  }
  // The ids stay unique: a late reply to an earlier call is not taken for the next one's.
  Fixture late([](const SortedJson& r) {
    // The session has used id 1 already, so the call gets id 2. The script then sends a reply for
    // 1 marked late, followed by the one for 2, and only the second may be returned.
    return std::vector<Incoming>{reply(r["id"].get<int>() - 1, R"("result":{"late":true})"),
                                 reply(r["id"], R"("result":{"late":false})")};
  });
  // Uses up an id as an earlier call would have done, without sending anything.
  late.session->take_request_id();
  auto r = cdp_call(*late.session, "Runtime.evaluate", SortedJson::object());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value()["late"], false);
}

TEST(CdpSession, RequestLogKeepsPageRequestsButNotTelemetry) {
  testing::TempEnv env;
  // Set before the session exists, so the skipped host is in place by the time events are read.
  env.set("VANTOREL_LOG_SKIP_HOST", "mcs.zijie.example");
  auto event = [](const std::string& params) {
    return text(R"({"method":"Network.requestWillBeSent","params":)" + params + "}");
  };
  // The events come before the reply, so they are handled while the call is still waiting for it.
  // An event placed after the reply would not have been read when the call returns.
  Fixture f([&](const SortedJson& r) {
    return std::vector<Incoming>{
        event(R"({"request":{"method":"GET","url":"https://chat.example/"}})"),
        event(R"({"request":{"method":"POST","url":"https://chat.example/accessdebug/x"}})"),
        event(R"({"request":{"method":"POST","url":"https://mcs.zijie.example/list"}})"),
        event(R"({"requestId":"9"})"),
        event(R"({"request":{"method":"GET"}})"),
        event(R"({"request":{"url":5,"method":"PUT"}})"),
        text(R"({"method":"Network.responseReceived","params":{"request":{"method":"GET","url":"https://x/"}}})"),
        reply(r["id"], ""),
    };
  });
  ASSERT_TRUE(cdp_call(*f.session, "Page.reload", SortedJson::object()).ok());
  // Of the seven events three are kept. The accessdebug address and the skipped host are left out,
  // as are the event without a request and the one of another kind. A missing or non-text url is
  // logged as empty, which gives "GET " and "PUT ".
  const std::vector<std::string> expected = {"GET https://chat.example/", "GET ", "PUT "};
  EXPECT_EQ(f.session->request_log(), expected);
}

TEST(CdpPage, EvaluateAndTheReadersTakeTheInnerValue) {
  const struct {
    const char* name;
    std::string result;  // the reply's result member
    std::string evaluated;
    // The text readers return an empty string for anything that is not text: the number 2
    // evaluates to 2 but reads as "".
    std::string as_text;
  } cases[] = {
      {"text value", R"({"result":{"type":"string","value":"标题"}})", R"("标题")", "标题"},
      {"number value", R"({"result":{"type":"number","value":2}})", "2", ""},
      {"no value (an exception)", R"({"result":{"type":"object","subtype":"error"},"exceptionDetails":{}})", "null", ""},
      {"no result at all", R"({})", "null", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the fixture, whose responder keeps a reference to it.
    std::vector<std::string> expressions;
    Fixture f([&](const SortedJson& r) {
      expressions.push_back(r["params"]["expression"]);
      return std::vector<Incoming>{reply(r["id"], "\"result\":" + c.result)};
    });
    auto v = cdp_evaluate(*f.session, "x");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v.value(), SortedJson::parse(c.evaluated));
    EXPECT_EQ(cdp_body_text(*f.session), c.as_text);
    EXPECT_EQ(cdp_document_title(*f.session), c.as_text);
    EXPECT_EQ(cdp_location_href(*f.session), c.as_text);
    // One entry for each call above, in the same order, so each reader is shown to send a single
    // expression.
    const std::vector<std::string> expected = {"x", R"(document.body ? document.body.innerText.replace(/\s+/g,' ') : '')",
                                               "document.title", "location.href"};
    EXPECT_EQ(expressions, expected);
  }
  // The readers turn a failed call into an empty string, while cdp_evaluate passes the error on. A
  // caller that must tell an empty page from a lost connection needs the latter.
  Fixture failing([](const SortedJson&) { return std::vector<Incoming>{{Incoming::Kind::closed, ""}}; });
  EXPECT_EQ(cdp_body_text(*failing.session), "");
  auto v = cdp_evaluate(*failing.session, "1");
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(), "CDP 连接被关闭");
}

TEST(CdpPage, NavigateWaitsOnlyAfterSuccess) {
  Fixture ok;
  auto before = std::chrono::steady_clock::now();
  // The pause follows the reply, so the time measured around the call is at least those 50 ms.
  EXPECT_EQ(cdp_navigate(*ok.session, "http://127.0.0.1/", std::chrono::milliseconds(50)), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(50));
  EXPECT_EQ(SortedJson::parse(ok.transport->sent.back())["params"], SortedJson::parse(R"({"url":"http://127.0.0.1/"})"));

  Fixture bad([](const SortedJson& r) {
    return std::vector<Incoming>{reply(r["id"], R"("error":{"code":-32000,"message":"Cannot navigate to invalid URL"})")};
  });
  // The hour makes a mistake obvious: a pause after a failed navigation would hang the test.
  EXPECT_EQ(cdp_navigate(*bad.session, "nonsense", std::chrono::hours(1)),
            R"(CDP 错误：{"code":-32000,"message":"Cannot navigate to invalid URL"})");
}

TEST(CdpPage, ScreenshotIsDecodedIntoANewFolder) {
  testing::TempEnv env;
  Fixture f([](const SortedJson& r) {
    EXPECT_EQ(r["params"], SortedJson::parse(R"({"captureBeyondViewport":true,"format":"png"})"));
    // The JSON escapes put a line break inside the base64 text, and decoding has to skip it rather
    // than stop or fail there.
    return std::vector<Incoming>{reply(r["id"], R"("result":{"data":"iVBORw0K\r\nGgpBQkM="})")};
  });
  // Neither "jobs" nor "shots" exists yet, so saving has to create both folders.
  auto file = env.root() / "jobs" / "shots" / "job-1.png";
  ASSERT_EQ(cdp_save_screenshot(*f.session, file), std::nullopt);
  EXPECT_EQ(testing::read_text(file), "\x89PNG\r\n\x1a\nABC");

  // The plain answer has a result without data, which must be reported as an error and not saved
  // as an empty picture.
  Fixture empty;
  EXPECT_EQ(cdp_capture_screenshot(*empty.session).error(), "截图未返回数据");
  EXPECT_EQ(cdp_save_screenshot(*empty.session, env.root() / "none.png"), "截图未返回数据");
  // The capture fails before the file is opened, so no empty file is left behind.
  EXPECT_FALSE(std::filesystem::exists(env.root() / "none.png"));

  // A folder in the way of the file: the system's text comes back.
  std::filesystem::create_directories(env.root() / "taken.png");
  // The picture data is valid here, so the failure can come only from writing the file.
  Fixture blocked([](const SortedJson& r) { return std::vector<Incoming>{reply(r["id"], R"("result":{"data":"QUJD"})")}; });
  EXPECT_EQ(cdp_save_screenshot(*blocked.session, env.root() / "taken.png"), "Is a directory");
}

TEST(CdpPage, CloseAsksTheBrowserToCloseTheTabAndClosesTheSocket) {
  std::string request;
  {
    testing::LoopbackServer server([&](testing::TcpStream& c) {
      testing::read_until(c, request, "\r\n\r\n", testing::in_ms(5000));
      c.write_all("HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\nTarget is closing", testing::in_ms(1000));
    });
    auto t = std::make_unique<ScriptedTransport>(answer_all);
    // Kept to count the closes after ownership has moved; it may be used only while the session in
    // this block lives.
    ScriptedTransport* transport = t.get();
    CdpSession session(std::move(t), server.port(), "TARGET9");
    cdp_close(session);
    // One call does both parts: the HTTP request for the tab and the closing of the socket.
    EXPECT_EQ(transport->closes, 1);
  }
  // Read only after the block, when the server has been joined and its handler can no longer be
  // writing to the string.
  EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET /json/close/TARGET9 HTTP/1.1");
  // A browser that has gone: nothing fails.
  Fixture gone;
  // The HTTP request is refused on this port, yet the socket must still be closed, so the first
  // step's failure may not end the function early.
  cdp_close(*gone.session);
  EXPECT_EQ(gone.transport->closes, 1);
}

}  // namespace
}  // namespace vantorel::cdp
