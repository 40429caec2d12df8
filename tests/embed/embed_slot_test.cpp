// The embedded AI page's slot and commands against the fake shell, with a manual clock: the waits,
// the one-page rule, the read's result channel and the texts the page shows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "embed/embed_commands.h"
#include "embed/embed_slot.h"
#include "embed/result_channel.h"
#include "platform/app_context.h"
#include "platform/fake_shell.h"

namespace vantorel::embed {
namespace {

using platform::FakeShell;
using std::chrono::milliseconds;

// encodeURIComponent as the page does it.
std::string encode_component(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: a byte of a Chinese character is above 127, and as a negative char
  // it would index outside the hex table.
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high four bits come first: '#' is 0x23 and becomes %23, so a value cannot add a second
      // '#' to the address.
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Without a '#', find returns npos and substr keeps the whole address.
std::string page_base(const std::string& uri) { return uri.substr(0, uri.find('#')); }

// Runs the real commands and slot on the test's own thread, with a fake shell below and a recorded
// sleep in place of real waits. A test can act in the middle of a command through during_sleep_.
class EmbedSlotTest : public ::testing::Test {
 protected:
  // Builds a new slot from the current timing_ and registers the commands with it; a test that
  // changes timing_ must call this again.
  void SetUp() override {
    shell_.create_window(platform::WindowSpec{.label = "main", .page = "index.html"});
    // The child's page: globals in `vars_`; the read script puts one behind the marker, as the
    // real page's history.replaceState does.
    shell_.on_child_script = [this](FakeShell::ChildView& view, const std::string& script) {
      // Only a script with both this start and the marker counts as a read; evaluated scripts pass
      // through without touching the address.
      const std::string head = "var v = window.";
      std::size_t at = script.find(head);
      if (at == std::string::npos || script.find("#LXRRET?") == std::string::npos) return;
      // Takes the name between the head and the next semicolon: "var v = window.__ANS__;" gives
      // "__ANS__".
      std::string name = script.substr(at + head.size(), script.find(';', at) - at - head.size());
      auto it = vars_.find(name);
      // The old fragment is cut off first, so a second read replaces the value and does not append
      // to it. An unknown variable leaves the marker with nothing behind it.
      view.uri = page_base(view.uri) + "#LXRRET?" + encode_component(it == vars_.end() ? "" : it->second);
    };
    auto slot = std::make_shared<EmbedSlot>([this]() -> platform::Shell& { return shell_; },
                                            [this](milliseconds ms) { sleep(ms); }, timing_);
    // Tasks run at once on the calling thread, so a command's effects are there when call returns.
    register_embed_commands(app_, slot, [](std::function<void()> task) { task(); });
  }

  // Notes the wait and runs the hook in place of sleeping. The hook is taken out before it runs,
  // so a hook whose own commands wait does not start itself again.
  void sleep(milliseconds ms) {
    sleeps_.push_back(ms.count());
    if (auto f = std::exchange(during_sleep_, nullptr)) f();
  }

  Dispatcher::Result call(const std::string& name, const Json& args = Json::object()) {
    return app_.dispatcher().call(name, args);
  }
  // The height is fractional on purpose, to show that sizes are not rounded on their way to the
  // shell.
  Dispatcher::Result open(const std::string& url = "https://www.doubao.example/chat/") {
    return call("ai_embed_open", {{"key", "doubao"}, {"url", url}, {"x", 10}, {"y", 96}, {"w", 800}, {"h", 600.5}});
  }
  FakeShell::ChildView& only_child() {
    EXPECT_EQ(shell_.child_views.size(), 1u);
    return shell_.child_views.begin()->second;
  }

  // The shell must stand before the app, which is built from it: members are initialised in the
  // order they are declared.
  FakeShell shell_;
  App app_{shell_};
  EmbedTiming timing_{};
  std::vector<long> sleeps_;
  std::function<void()> during_sleep_;
  std::map<std::string, std::string> vars_;
};

// Without a page, the commands that need one report an error, while hiding, focusing, clearing,
// following and closing succeed and do nothing.
TEST_F(EmbedSlotTest, NothingEmbeddedYet) {
  for (const char* name : {"ai_embed_eval", "ai_embed_eval_ret"}) {
    auto r = call(name, {{"script", "return 1;"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "嵌入页面还没打开") << name;
  }
  EXPECT_EQ(call("ai_embed_read", {{"varName", "__RET__"}}).error, "嵌入页面还没打开");
  EXPECT_EQ(call("ai_embed_resize", {{"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}}).error, "嵌入页面还没打开");
  Json show_false = {{"show", false}};
  for (auto [name, args] : {std::pair{"ai_embed_visible", show_false}, {"ai_embed_focus", Json::object()},
                            {"ai_embed_clear_title", Json::object()}, {"ai_embed_close", Json::object()},
                            {"ai_follow_main", Json::object()}}) {
    auto r = call(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.error;
    EXPECT_EQ(r.reply_json, "null") << name;
  }
  // The answers came without a call to a child view and without a wait.
  EXPECT_TRUE(shell_.child_calls.empty());
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(EmbedSlotTest, OpenPlacesTheChildOverTheMainWindowAndLogsIt) {
  ::testing::internal::CaptureStdout();
  auto r = open();
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.reply_json, "null");
  EXPECT_EQ(out, "[ai_embed] 已嵌入 doubao at (10,96) 800x600.5\n");
  // Opening waits once, for 120 ms, even when there is no earlier page to close.
  EXPECT_EQ(sleeps_, (std::vector<long>{120}));
  FakeShell::ChildView& v = only_child();
  EXPECT_EQ(v.spec.parent, "main");
  EXPECT_EQ(v.spec.label, "ai-embed");
  EXPECT_EQ(v.spec.url, "https://www.doubao.example/chat/");
  EXPECT_TRUE(v.spec.extra_browser_args);
  EXPECT_EQ(std::vector<double>({v.x, v.y, v.width, v.height}), std::vector<double>({10, 96, 800, 600.5}));
}

TEST_F(EmbedSlotTest, ASecondOpenClosesTheFirstPageBeforeTheWait) {
  ASSERT_TRUE(open().ok);
  // Runs inside the second open's wait, when the first page must already be gone and the new one
  // is not yet made.
  during_sleep_ = [this] { EXPECT_TRUE(shell_.child_views.empty()) << "the first page is still there"; };
  ASSERT_TRUE(open("https://www.kimi.example/").ok);
  // The numbers tell the two views apart, since both carry the same label.
  EXPECT_EQ(shell_.child_calls, (std::vector<std::string>{"create-child ai-embed #1", "close-child #1",
                                                          "create-child ai-embed #2"}));
  EXPECT_EQ(only_child().spec.url, "https://www.kimi.example/");
}

TEST_F(EmbedSlotTest, OpenFailures) {
  struct Row {
    const char* name;
    const char* url;
    std::function<void(FakeShell&)> arrange;
    const char* error;
  } rows[] = {
      {"not an address", "chat page", nullptr, "地址格式不对"},
      {"local file", "file:///etc/passwd", nullptr, "地址格式不对"},
      {"script address", "javascript:alert(1)", nullptr, "地址格式不对"},
      {"no main window", "https://www.kimi.example/", [](FakeShell& s) { s.windows.erase("main"); }, "主窗口不存在"},
      {"shell refuses", "https://www.kimi.example/", [](FakeShell& s) { s.fail_create_child = "no overlay"; },
       "嵌入失败: no overlay"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row starts with a page open, so it also shows what a failing open does to the page
    // before it.
    ASSERT_TRUE(open().ok);
    // The trouble is arranged after the first open, so it strikes only the second.
    if (row.arrange) row.arrange(shell_);
    auto r = open(row.url);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, row.error);
    EXPECT_TRUE(shell_.child_views.empty()) << "the previous page is closed before the checks";
    // Undoes what the row arranged; otherwise the next row's first open would fail for the wrong
    // reason.
    shell_.fail_create_child.reset();
    shell_.create_window(platform::WindowSpec{.label = "main", .page = "index.html"});
  }
}

// Uses its own shell and app, with no replaced sleep, so the waits are real and the three threads
// can overlap within them.
TEST_F(EmbedSlotTest, TwoOpensAtTheSameTimeLeaveOnePage) {
  FakeShell shell;
  shell.create_window(platform::WindowSpec{.label = "main", .page = "index.html"});
  App app(shell);
  register_embed_commands(app, std::make_shared<EmbedSlot>([&]() -> platform::Shell& { return shell; }));
  // From the second round on, a page left by the round before must be replaced as well.
  for (int round = 0; round < 5; ++round) {
    std::vector<std::thread> callers;
    for (const char* key : {"doubao", "kimi", "qwen"})
      callers.emplace_back([&app, key] {
        auto r = app.dispatcher().call("ai_embed_open", {{"key", key}, {"url", std::string("https://") + key + ".example/"},
                                                         {"x", 0}, {"y", 96}, {"w", 100}, {"h", 100}});
        EXPECT_TRUE(r.ok) << r.error;
      });
    // The views are counted only after all callers have ended, so no thread is still changing
    // them.
    for (auto& t : callers) t.join();
    EXPECT_EQ(shell.child_views.size(), 1u) << "round " << round;
  }
}

TEST_F(EmbedSlotTest, ReadBringsBackThePageValue) {
  ASSERT_TRUE(open().ok);
  // The answer mixes a plus, a '#', a percent sign, a line break and Chinese text, each of which
  // would come back changed if the decoding did not match the page's encoding.
  vars_ = {{"five", "5"}, {"__ANS__", "回答 a+b #1 100%\n第二行"}, {"__RET__", "{\"k\":[1,2]}"}};
  struct Row {
    const char* var;
    const char* value;
  } rows[] = {{"undefinedVar", ""}, {"five", "5"}, {"__ANS__", "回答 a+b #1 100%\n第二行"}, {"__RET__", "{\"k\":[1,2]}"}};
  for (const Row& row : rows) {
    // Drops the 120 ms of the open, or of the row before, so that just this read's wait is
    // compared.
    sleeps_.clear();
    auto r = call("ai_embed_read", {{"varName", row.var}});
    ASSERT_TRUE(r.ok) << row.var << ": " << r.error;
    EXPECT_EQ(r.value(), row.value) << row.var;
    // The script has already run when the wait ends, so one wait of 160 ms is enough and no
    // further one follows.
    EXPECT_EQ(sleeps_, (std::vector<long>{160}));
  }
}

TEST_F(EmbedSlotTest, EvalRetWrapsTheScriptWithItsVariable) {
  ASSERT_TRUE(open().ok);
  // With no retVar given, the result goes to __RET__, as the first comparison below shows.
  ASSERT_TRUE(call("ai_embed_eval_ret", {{"script", "return document.title;"}}).ok);
  ASSERT_TRUE(call("ai_embed_eval_ret", {{"script", "return 1;"}, {"retVar", "__LEN__"}}).ok);
  ASSERT_TRUE(call("ai_embed_eval", {{"script", "window.x = 1;"}}).ok);
  const auto& scripts = only_child().scripts;
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_EQ(scripts[0], wrap_for_result("return document.title;", "__RET__"));
  EXPECT_EQ(scripts[1], wrap_for_result("return 1;", "__LEN__"));
  // Plain eval sends the script as it is, with no wrapper.
  EXPECT_EQ(scripts[2], "window.x = 1;");
  // The failure stays set for the three calls below. Both eval commands put a prefix before the
  // shell's text, while the read hands it on unchanged.
  shell_.fail_child_eval = "web process gone";
  EXPECT_EQ(call("ai_embed_eval", {{"script", "1"}}).error, "执行失败: web process gone");
  EXPECT_EQ(call("ai_embed_eval_ret", {{"script", "1"}}).error, "执行失败: web process gone");
  EXPECT_EQ(call("ai_embed_read", {{"varName", "x"}}).error, "web process gone");
}

TEST_F(EmbedSlotTest, NamesThatAreNotIdentifiersNeverReachThePage) {
  ASSERT_TRUE(open().ok);
  // The name becomes part of the script, so a semicolon in it would end the statement and let the
  // rest run as code.
  auto read = call("ai_embed_read", {{"varName", "x;location='http://evil.example/'"}});
  EXPECT_EQ(read.error, "invalid args `varName` for command `ai_embed_read`: not a JavaScript identifier");
  auto ret = call("ai_embed_eval_ret", {{"script", "return 1;"}, {"retVar", "a=1;b"}});
  EXPECT_EQ(ret.error, "invalid args `retVar` for command `ai_embed_eval_ret`: not a JavaScript identifier");
  // Both calls were refused before any script was sent to the page.
  EXPECT_TRUE(only_child().scripts.empty());
}

TEST_F(EmbedSlotTest, CloseDuringTheReadWait) {
  ASSERT_TRUE(open().ok);
  vars_["__ANS__"] = "late";
  // The close runs inside the read's wait and on the same thread, so a plain mutex held across
  // that wait would hang here.
  during_sleep_ = [this] { ASSERT_TRUE(call("ai_embed_close").ok); };
  auto r = call("ai_embed_read", {{"varName", "__ANS__"}});
  EXPECT_FALSE(r.ok);
  // The value "late" was set, but a closed page gives an error and not an empty answer.
  EXPECT_EQ(r.error, "嵌入页面已关闭");
  EXPECT_TRUE(shell_.child_views.empty());
}

TEST_F(EmbedSlotTest, ReopenDuringTheReadWaitIsNotReadAsTheOldPage) {
  ASSERT_TRUE(open().ok);
  during_sleep_ = [this] {
    during_sleep_ = nullptr;
    // The new page's address already carries the marker and a value. A read that looked only at
    // the address would return "kimi" as the old page's answer, so it must notice that the page is
    // another one.
    ASSERT_TRUE(open("https://www.kimi.example/#LXRRET?kimi").ok);
  };
  EXPECT_EQ(call("ai_embed_read", {{"varName", "__ANS__"}}).error, "嵌入页面已关闭");
}

TEST_F(EmbedSlotTest, APageThatNavigatedDuringTheWaitReadsEmpty) {
  ASSERT_TRUE(open().ok);
  vars_["__ANS__"] = "answer";
  // The same view is now at an address without the marker, as after a followed link. The page
  // still exists, so the result is an empty value and not an error.
  during_sleep_ = [this] { only_child().uri = "https://www.doubao.example/chat/other"; };
  auto r = call("ai_embed_read", {{"varName", "__ANS__"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value(), "");
}

TEST_F(EmbedSlotTest, AReadWhoseScriptDidNotRunNeverGivesThePreviousValue) {
  // Shortens the time a read allows for its script to run, so the read that gets no answer ends
  // soon.
  timing_.read_run_limit = milliseconds(30);
  SetUp();  // the slot with the short limit
  ASSERT_TRUE(open().ok);
  vars_["__LEN__"] = "1234";
  // This read succeeds and leaves "#LXRRET?1234" in the address, the stale value that the next
  // read must not take for its own.
  ASSERT_EQ(call("ai_embed_read", {{"varName", "__LEN__"}}).value(), "1234");
  // The page is busy or gone: the next script never runs and the address keeps the old value.
  shell_.child_scripts_run = false;
  // With the hook gone nothing rewrites the address, so it still shows 1234 while __ANS__ is asked
  // for.
  shell_.on_child_script = nullptr;
  auto r = call("ai_embed_read", {{"varName", "__ANS__"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value(), "");
}

TEST_F(EmbedSlotTest, ResizeVisibilityFocusAndTitle) {
  ASSERT_TRUE(open().ok);
  ASSERT_TRUE(call("ai_embed_resize", {{"x", 20}, {"y", 100}, {"w", 640.5}, {"h", 300}}).ok);
  FakeShell::ChildView& v = only_child();
  EXPECT_EQ(std::vector<double>({v.x, v.y, v.width, v.height}), std::vector<double>({20, 100, 640.5, 300}));
  ASSERT_TRUE(call("ai_embed_visible", {{"show", false}}).ok);
  EXPECT_FALSE(v.visible);
  ASSERT_TRUE(call("ai_embed_visible", {{"show", true}}).ok);
  EXPECT_TRUE(v.visible);
  ASSERT_TRUE(call("ai_embed_focus").ok);
  EXPECT_TRUE(v.focused);
  ASSERT_TRUE(call("ai_embed_clear_title").ok);
  // Clearing the title works through a script that removes the fragment; it must be the last
  // script the page got.
  EXPECT_EQ(v.scripts.back(), clear_fragment_script());
  // Leaving out the flag is an argument error; it does not count as show or hide.
  EXPECT_EQ(call("ai_embed_visible").error, "invalid args `show` for command `ai_embed_visible`: command ai_embed_visible missing required key show");
  ASSERT_TRUE(call("ai_embed_close").ok);
  EXPECT_TRUE(shell_.child_views.empty());
  // After the close the slot is back in its first state and gives the same error as before any
  // open.
  EXPECT_EQ(call("ai_embed_resize", {{"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}}).error, "嵌入页面还没打开");
}

}  // namespace
}  // namespace vantorel::embed
