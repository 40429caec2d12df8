/*
 * Sends error texts through the v2_classify_failure command of an App on a fake shell and checks
 * the code that comes back. No browser or page is involved, because the command judges the wording
 * alone. The texts also show which code wins when several could fit, and a last test covers
 * arguments that are not text.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/app_context.h"
#include "collector/collector_commands.h"
#include "platform/fake_shell.h"

namespace vantorel {
namespace {

TEST(ClassifyFailure, FirstMatchingRowInTableOrder) {
  // Matching looks for pieces of text regardless of case: "Generated" counts as rate_limited
  // because it contains "rate". The order of the rows decides mixed texts, so "超时 after 429" is
  // rate_limited although a timeout is mentioned first.
  const struct {
    const char* err;
    const char* code;
  } cases[] = {
      {"未找到输入框（可能页面未就绪或需要登录）", "need_login"},
      {"请先登录", "need_login"},
      {"User is not logged in: LOGIN required", "need_login"},
      {"CDP 超时：Runtime.evaluate", "timeout"},
      {"operation timed out", "timeout"},
      {"Timeout waiting", "timeout"},
      {"Edge 启动后 CDP 端口未就绪", "other"},
      {"截图未返回数据", "other"},
      {"CDP 连接被关闭", "other"},
      {"Generated answer was cut", "rate_limited"},
      {"HTTP 429", "rate_limited"},
      {"请求过于频繁", "rate_limited"},
      {"超时 after 429", "rate_limited"},
      {"Connection refused", "network"},
      {"连 CDP WebSocket 失败：Connection refused", "network"},
      {"DNS lookup failed", "network"},
      {"网络异常", "network"},
      {"Element not found", "layout_changed"},
      {"选择器失效", "layout_changed"},
      {"Bad SELECTOR", "layout_changed"},
      {"回答为空", "empty_answer"},
      {"EMPTY body", "empty_answer"},
      {"no content returned", "empty_answer"},
      {"", "other"},
      {"something else entirely", "other"},
      // Lower-casing follows Unicode: the Kelvin sign becomes "k", a dotted capital I does not
      // become a plain "i".
      {"NETWOR\u212A down", "network"},
      {"LOG\u0130N", "other"},
      {"\u0130 TIMED OUT", "timeout"},
  };
  platform::FakeShell shell;
  App app(shell);
  register_collector_commands(app);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    auto r = app.dispatcher().call("v2_classify_failure", Json{{"err", c.err}});
    ASSERT_TRUE(r.ok) << r.error;
    // The reply is raw JSON, so the expected code is wrapped in quotes.
    EXPECT_EQ(r.reply_json, std::string("\"") + c.code + "\"");
  }
}

TEST(ClassifyFailure, ErrMustBeText) {
  platform::FakeShell shell;
  App app(shell);
  register_collector_commands(app);
  // The arguments go in as raw JSON text, and a missing key and a wrong type give different
  // messages.
  auto missing = app.dispatcher().call("v2_classify_failure", std::string("{}"));
  EXPECT_EQ(missing.error,
            "invalid args `err` for command `v2_classify_failure`: command v2_classify_failure missing required key err");
  auto number = app.dispatcher().call("v2_classify_failure", std::string(R"({"err":5})"));
  EXPECT_EQ(number.error,
            "invalid args `err` for command `v2_classify_failure`: invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace vantorel
