// The command bridge and events between real WebKitGTK pages and the core.
#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "gui_support.h"
#include "shell_fixture.h"

namespace vantorel::testing {
namespace {

using namespace std::string_literals;

// Both tests below match this text exactly. The frame test also splices it unescaped into JSON
// literals, so it must stay free of quotes and backslashes.
const std::string kRefused = "command refused: the caller is not a built-in page";

using BridgeTest = ShellFixture;

// One page makes all the calls and sends a single "bridge" report that maps each call's key to its
// outcome. Quitting on that report is what lets run return 0, so the checks below start with the
// results complete.
TEST_F(BridgeTest, CallsRoundTripWithRepliesErrorsAndRefusals) {
  on_report_ = [this](const PageReport& r) {
    if (r.name == "bridge") shell_->quit(0);
  };
  ASSERT_EQ(run([this] {
              platform::WindowSpec spec;
              spec.label = "main";
              spec.title = "bridge";
              spec.page = "gui-test/bridge.html";
              ASSERT_EQ(shell_->create_window(spec), std::nullopt);
            }),
            0);
  auto got = reports_named("bridge");
  ASSERT_EQ(got.size(), 1u);
  const Json& out = got[0].data;

  // One expected outcome: key is the entry in the page's report, and ok picks whether expected is
  // compared with "value" or with "error".
  struct Row {
    const char* key;
    bool ok;
    Json expected;  // the reply value, or the error text
  };
  // Texts holding a NUL need the s suffix: "a\0b"s has three characters, while the plain literal
  // would end after the "a". A digit straight after \0 would be read as part of the octal escape.
  // A nullptr stands for JSON null.
  const Row rows[] = {
      {"echo", true, Json::parse(R"({"n":1.5,"s":"中文 \"q\" \\ \u2028","list":[true,null,{"x":[]}]})")},
      {"echoString", true, "plain"},
      {"noArgs", true, nullptr},
      {"unknown", false, "Command no_such_command not found"},
      {"caseDiffers", false, "Command ECHO not found"},
      {"fail", false, "执行失败：示例"},
      {"later", true, "late"},
      {"dropped", false, "command drop ended without a reply"},
      {"bytes", false,
       "invalid args `value` for command `echo`: command echo expected a value for key value but the IPC "
       "call used a bytes payload"},
      {"nulName", false, "Command echo\0x not found"s},
      {"nulError", false, "before\0after"s},
      {"nulReply", true, "a\0b"s},
      {"loneSurrogate", true, "\uFFFD|\uFFFD"},
      {"loneSurrogateName", false, "Command echo\uFFFD not found"},
      {"loneSurrogateInName", false, "Command no_such\uFFFDtail not found"},
      {"laterValue", true, Json{{"text", "\"\\ \u2028 \0 \U0001F600 </script> 中文"s}, {"n", {1, 2.5, nullptr}}}},
      {"laterError", false, "before\0after \"\\ \u2028 \0 \U0001F600 </script> 中文"s},
      {"invalidUtf8Reply", true, kInvalidUtf8AsRead},
      {"invalidUtf8Error", false, kInvalidUtf8AsRead},
      {"laterInvalidUtf8Reply", true, kInvalidUtf8AsRead},
      {"laterInvalidUtf8Error", false, kInvalidUtf8AsRead},
      {"forged", false, kRefused},
      {"noToken", false, kRefused},
      {"notObject", false, kRefused},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    // A key missing from the report makes at throw, which fails the test instead of passing for a
    // null reply.
    const Json& r = out.at(row.key);
    // Fatal, because an outcome of the wrong kind may lack the field that is read next.
    ASSERT_EQ(r.at("ok"), row.ok) << r.dump();
    if (row.ok) {
      EXPECT_EQ(r.at("value"), row.expected);
    } else {
      EXPECT_EQ(r.at("error"), row.expected);
      EXPECT_EQ(r.at("type"), "string") << "rejects with the plain text";
    }
  }
  EXPECT_FALSE(out.at("unserialisable").at("ok"));
  EXPECT_EQ(out.at("unserialisable").at("type"), "string");
  EXPECT_EQ(out.at("frozen"), true);

  // Refused calls never reach the core; everything else arrives in order, labelled with its window.
  const std::vector<std::string> expected = {"echo", "echo", "echo", "no_such_command", "ECHO", "fail",
                                             "later", "drop", "echo", "echo\0x"s, "fail",
                                             "echo", "echo", "echo\uFFFD", "no_such\uFFFDtail", "after",
                                             "after", "invalid_utf8", "invalid_utf8", "invalid_utf8",
                                             "invalid_utf8", "report"};
  // The rows give 24 calls; the three refused ones drop out and the closing report is added, which
  // makes 22 names. The unserialisable call adds none. Unknown commands are listed, so it is not
  // the bridge that filters names.
  EXPECT_EQ(dispatched_, expected);
  EXPECT_EQ(labels_, std::vector<std::string>(expected.size(), "main"));
}

// Calls of a page answered after the view has left it (a reload, a navigation, a page given as HTML
// text) reach no page: the next page, which replaces what a page script can replace, sees none of
// the answers, and its own answers, at once and later, still reach it.
TEST_F(BridgeTest, LateAnswersOfAPageThatWasLeftReachNoPage) {
  // Each string serves as window label, window title and row query value, which is how reports,
  // held replies and find_toplevel are matched to their window.
  const char* rows[] = {"reload", "navigate", "loadHtml"};
  const std::string page_file = read_text(std::filesystem::path(VANTOREL_SOURCE_DIR) / "tests/gui/pages/late_across_loads.html");
  std::map<std::string, size_t> left_calls;
  on_report_ = [&](const PageReport& r) {
    const std::string row = r.data.value("row", "");
    // Only the loadHtml view is replaced from here, and only once its page has reported "asked".
    // The load is put off to a later turn of the main loop, so the page is not replaced while its
    // report is being handled. The base address carries page=next and keeps the built-in origin.
    if (r.name == "asked" && row == "loadHtml") {
      after(0, [&page_file] {
        WebKitWebView* view = WEBKIT_WEB_VIEW(find_web_view(find_toplevel("loadHtml")));
        webkit_web_view_load_html(view, page_file.c_str(), "lxrapp://localhost/gui-test/late_across_loads.html?row=loadHtml&page=next");
      });
    }
    if (r.name == "ready") {
      // The calls of the page that was left are answered first, from another thread; the next
      // page's own late call after them.
      auto left = std::move(held_[row + ":left"]);
      // Both lists are moved out of held_ before the thread starts, so the worker alone owns these
      // replies and never touches the map.
      auto own = std::move(held_[row + ":own"]);
      left_calls[row] = left.size();
      workers_.emplace_back([left = std::move(left), own = std::move(own)] {
        // Even calls succeed and odd ones fail, so both kinds of late answer are tried: call 0
        // gets {"secret":"answer-0"}, call 1 the error text "answer-1".
        for (size_t i = 0; i < left.size(); ++i) {
          const std::string text = "answer-" + std::to_string(i);
          if (i % 2) left[i]->error(text);
          else left[i]->ok(R"({"secret":")" + text + R"("})");
        }
        // Sent last, so that any stray answer has gone out before the one the next page is waiting
        // for.
        for (auto& reply : own) reply->ok(R"("own")");
      });
    }
    // The three windows run side by side; the loop ends only when each has had its say, not with
    // the first to finish.
    if (reports_named("seen").size() == std::size(rows)) shell_->quit(0);
  };
  ASSERT_EQ(run([&] {
              for (const char* row : rows)
                ASSERT_EQ(open_window(row, row, "gui-test/late_across_loads.html?row="s + row), std::nullopt);
            }),
            0);

  for (const char* row : rows) {
    SCOPED_TRACE(row);
    // Guards against an empty pass: had no calls been left open, an empty "seen" list would prove
    // nothing.
    EXPECT_EQ(left_calls[row], 50u);
    Json seen;
    for (const auto& r : reports_named("seen"))
      if (r.data.at("row") == row) seen = r.data;
    ASSERT_TRUE(seen.is_object());
    EXPECT_EQ(seen.at("seen"), Json::array()) << "answers of the page that was left reached the next one";
    EXPECT_EQ(seen.at("inTurn"), Json::parse(R"({"ok":true,"value":"in turn"})"));
    EXPECT_EQ(seen.at("late"), Json::parse(R"({"ok":true,"value":"own"})"));
  }
}

TEST_F(BridgeTest, ForeignFramesAndForeignPagesGetNoBridgeAndAreRefused) {
  LoopbackHttp http;
  http.page("/frame.html", read_text(std::filesystem::path(VANTOREL_SOURCE_DIR) / "tests/gui/pages/foreign_frame.html"));
  http.page("/top.html", read_text(std::filesystem::path(VANTOREL_SOURCE_DIR) / "tests/gui/pages/foreign_top.html"));
  const std::string port = std::to_string(http.port());

  // Done when both frames reported to the host page and the foreign top page to its server.
  std::function<void()> poll = [&] {
    // The foreign top page has no bridge to report through, so its result comes as an HTTP
    // request. The zero timeout only looks for it; waiting here would hold up the main loop that
    // the pages need.
    if (!reports_named("foreign-frame").empty() && !reports_named("own-frame").empty() &&
        http.wait_request("/report?", 0))
      shell_->quit(0);
    else
      after(100, poll);
  };
  ASSERT_EQ(run([&] {
              poll();
              platform::WindowSpec host;
              host.label = "main";
              host.title = "frames";
              host.page = "gui-test/frame_host.html?port=" + port;
              ASSERT_EQ(shell_->create_window(host), std::nullopt);
              platform::WindowSpec away = host;
              away.label = "away";
              away.title = "away";
              away.page = "gui-test/navigate_away.html?port=" + port;
              ASSERT_EQ(shell_->create_window(away), std::nullopt);
            }),
            0);

  const Json frame = reports_named("foreign-frame").at(0).data;
  EXPECT_EQ(frame.at("origin"), "http://127.0.0.1:" + port);
  // The missing bridge object alone would not show a refusal. The rejection with this exact text
  // shows that a call made without it was turned down.
  EXPECT_EQ(frame.at("result"), Json::parse(R"({"hasBridge":false,"reachable":true,"settled":"rejected","error":")" +
                                            kRefused + "\"}"));

  // A built-in page inside a frame is not the top frame: no bridge there either.
  const Json own = reports_named("own-frame").at(0).data;
  EXPECT_EQ(own.at("hasBridge"), false);
  EXPECT_EQ(own.at("strip"), "内核未连接 · bridge 无 · invoke 无（按钮将无反应）");

  // The window that left the built-in pages for a loopback page.
  auto top = http.wait_request("/report?", 0);
  ASSERT_TRUE(top) << "the foreign top page did not report";
  // Takes what follows "r=": "/report?r=%7B%7D" leaves "%7B%7D", which decodes to "{}". The r's in
  // "report" are not followed by "=", so the first match is the parameter.
  const Json seen = Json::parse(url_decode(top->substr(top->find("r=") + 2)));
  EXPECT_EQ(seen, Json::parse(R"({"hasBridge":false,"reachable":true,"settled":"rejected","error":")" + kRefused +
                              "\"}"));

  for (const auto& name : dispatched_) EXPECT_EQ(name, "report") << "only the host page's own reports get through";
}

using EventsTest = ShellFixture;

TEST_F(EventsTest, EmittedEventsReachTheListenersOfEveryBuiltInPageEvenInAHiddenWindow) {
  int ready = 0;
  on_report_ = [&](const PageReport& r) {
    // Nothing is emitted until both pages are ready, since an event sent earlier could miss a
    // listener. The count rises only on "ready" reports, so the block runs once, at the second.
    if (r.name == "ready" && ++ready == 2) {
      shell_->emit("notice:count", R"({"count":3,"text":"未读 3"})");
      shell_->emit("notice:pull", "{}");
      shell_->emit("notice:pull", "not json");
      shell_->emit("other:event", "1");
    }
    // Four events go out but each page should report three, as other:event must not show up: 2 x 3
    // = 6. The extra 300 ms give an unwanted seventh report time to arrive and fail the checks
    // below.
    if (reports_named("event").size() == 6) after(300, [this] { shell_->quit(0); });
  };
  ASSERT_EQ(run([this] {
              platform::WindowSpec spec;
              spec.label = "main";
              spec.title = "events";
              spec.page = "gui-test/events.html?main";
              ASSERT_EQ(shell_->create_window(spec), std::nullopt);
              // The spec is reused, so visible must be cleared after the first window is made, or
              // both would be hidden.
              spec.label = "hidden";
              spec.title = "events hidden";
              spec.page = "gui-test/events.html?hidden";
              spec.visible = false;
              ASSERT_EQ(shell_->create_window(spec), std::nullopt);
            }),
            0);

  for (const char* page : {"?main", "?hidden"}) {
    SCOPED_TRACE(page);
    std::vector<Json> seen;
    for (const auto& r : reports_named("event"))
      if (r.data.at("page") == page) seen.push_back(r.data);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].at("event"), "notice:count");
    EXPECT_EQ(seen[0].at("payload"), Json::parse(R"({"count":3,"text":"未读 3"})"));
    EXPECT_EQ(seen[1].at("event"), "notice:pull");
    EXPECT_EQ(seen[1].at("payload"), Json::object());
    EXPECT_EQ(seen[2].at("event"), "notice:pull");
    EXPECT_EQ(seen[2].at("payload"), nullptr) << "a payload that is not JSON arrives as null";
  }
  EXPECT_TRUE(reports_named("removed-listener-called").empty());
  // Either page may load first, so only the set of possible labels is fixed, not the order.
  EXPECT_EQ(labels_.front() == "main" || labels_.front() == "hidden", true);
  // The window must exist and still be invisible at the end: receiving events must not have shown
  // it.
  GtkWindow* hidden = find_toplevel("events hidden");
  ASSERT_NE(hidden, nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(hidden)));
}

}  // namespace
}  // namespace vantorel::testing
