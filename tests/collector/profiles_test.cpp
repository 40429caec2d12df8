/*
 * Checks the table of chat platforms and the selector overrides that can be laid over it. The
 * overrides arrive through v2_set_selectors, are kept in a store shared by the whole process, and
 * take effect when platform_profile looks up an id; platforms() goes on returning the built-in
 * values. Because the store is shared, the override tests empty it before and after they run.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "collector/collector_commands.h"
#include "collector/platform_profile.h"
#include "collector/selector_overrides.h"
#include "platform/app_context.h"
#include "core/build_settings.h"
#include "platform/fake_shell.h"
#include "support/temp_env.h"

namespace vantorel::collector {
namespace {

TEST(Platforms, SixProfilesInTableOrderWithTheirChatPages) {
  testing::TempEnv env;
  // The override replaces host and port while the scheme and path stay, which gives the first
  // platform the address checked at the end.
  env.set("VANTOREL_HOST_DOUBAO", "127.0.0.1:8443");
  const struct {
    const char* id;
    const char* name;
    const char* path;
    const char* input_sel;
    const char* send_sel;
    const char* answer_sel;
  } expected[] = {
      {"doubao", "豆包", "/chat/", "textarea|div[contenteditable=true]|[role=textbox]",
       "button[type=submit]|button:has(svg)", "[class*=message]|[class*=answer]|[data-testid*=message]"},
      {"deepseek", "DeepSeek", "/", "textarea|div[contenteditable=true]", "div[role=button]|button",
       "[class*=markdown]|[class*=message]"},
      {"qwen", "通义千问", "/", "textarea|div[contenteditable=true]", "button[type=submit]|button",
       "[class*=markdown]|[class*=answer]|[class*=message]"},
      {"kimi", "Kimi", "/", "div[contenteditable=true]|textarea", "button[type=submit]|button",
       "[class*=markdown]|[class*=segment]"},
      {"yuanbao", "腾讯元宝", "/chat", "div[contenteditable=true]|textarea", "button[type=submit]|button|[class*=send]",
       "[class*=markdown]|[class*=message]|[class*=answer]|[class*=agent]"},
      {"wenxin", "文心一言", "/", "textarea|div[contenteditable=true]", "button[type=submit]|button|[class*=send]",
       "[class*=markdown]|[class*=answer]|[class*=message]|[class*=content]"},
  };
  auto all = platforms();
  ASSERT_EQ(all.size(), std::size(expected));
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(all[i].id, expected[i].id);
    EXPECT_EQ(all[i].name, expected[i].name);
    // The expected address uses the same host setting as the table, so this line alone would not
    // notice an ignored override. The literal address after the loop does.
    EXPECT_EQ(all[i].url, "https://" + settings::platform_host(expected[i].id) + expected[i].path);
    // All 18 selector lists, byte for byte.
    EXPECT_EQ(all[i].input_sel, expected[i].input_sel);
    EXPECT_EQ(all[i].send_sel, expected[i].send_sel);
    EXPECT_EQ(all[i].answer_sel, expected[i].answer_sel);
  }
  EXPECT_EQ(all[0].url, "https://127.0.0.1:8443/chat/");
  EXPECT_EQ(all[0].input_sel, "textarea|div[contenteditable=true]|[role=textbox]");
  EXPECT_EQ(all[4].send_sel, "button[type=submit]|button|[class*=send]");
}

class SelectorOverridesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    selector_overrides().clear();
    register_collector_commands(app);
  }
  void TearDown() override { selector_overrides().clear(); }
  // The items are pasted into the arguments as they are, so a test can send entries of any JSON
  // type.
  Dispatcher::Result set(const std::string& items) {
    return app.dispatcher().call("v2_set_selectors", "{\"items\":" + items + "}");
  }

  platform::FakeShell shell;
  App app{shell};
  // These copies of the built-in values rely on the table order: doubao is at index 0 and kimi at
  // index 3.
  const PlatformProfile doubao = platforms()[0];
  const PlatformProfile kimi = platforms()[3];
};

TEST_F(SelectorOverridesTest, LookupIsExact) {
  ASSERT_TRUE(platform_profile("doubao").has_value());
  EXPECT_EQ(platform_profile("doubao")->answer_sel, doubao.answer_sel);
  // Case and surrounding blanks count, and an id without a profile gives no value instead of a
  // default.
  for (const char* id : {"Doubao", " doubao", "doubao ", "", "chatgpt"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(platform_profile(id), std::nullopt);
  }
}

TEST_F(SelectorOverridesTest, ItemsAreCheckedOneByOneAndBlankListsKeepTheBuiltIns) {
  auto r = set(R"([
    {"platform":"doubao","input_sel":"  textarea.ask  ","send_sel":"   ","answer_sel":7},
    {"platform":"Doubao","input_sel":"never used"},
    5, "doubao", {"input_sel":"no platform"}, {"platform":""}, {"platform":7,"input_sel":"x"}
  ])");
  ASSERT_TRUE(r.ok) << r.error;
  // Two of the seven items count, those whose platform is a text that is not empty. The id is not
  // checked against the table, so "Doubao" is stored too, although no lookup by a known id will
  // find it.
  EXPECT_EQ(r.reply_json, R"({"applied":2,"ok":true})");
  auto p = platform_profile("doubao");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->input_sel, "  textarea.ask  ");  // stored as sent, blanks included
  EXPECT_EQ(p->send_sel, doubao.send_sel);      // blank: built-in kept
  EXPECT_EQ(p->answer_sel, doubao.answer_sel);  // not text: stored as "", built-in kept
  EXPECT_EQ(p->url, doubao.url);
  auto stored = selector_overrides().snapshot();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored.at("Doubao").input_sel, "never used");
  // The table shown to the user never changes.
  EXPECT_EQ(platforms()[0].input_sel, doubao.input_sel);
}

TEST_F(SelectorOverridesTest, CallsMergeLaterItemsReplaceAndClearDropsAll) {
  ASSERT_TRUE(set(R"([{"platform":"doubao","input_sel":"#first","send_sel":"#send"}])").ok);
  // A call adds to what earlier calls stored, but an item replaces the whole entry of its
  // platform. The later doubao items have no input_sel, so "#first" is dropped and the built-in
  // list returns, and of the two answer lists the last one wins.
  ASSERT_TRUE(set(R"([{"platform":"kimi","answer_sel":".answer"},
                      {"platform":"doubao","answer_sel":".a1"},
                      {"platform":"doubao","answer_sel":".a2"}])").ok);
  auto d = platform_profile("doubao");
  EXPECT_EQ(d->input_sel, doubao.input_sel);  // the whole entry was replaced
  EXPECT_EQ(d->send_sel, doubao.send_sel);
  EXPECT_EQ(d->answer_sel, ".a2");
  EXPECT_EQ(platform_profile("kimi")->answer_sel, ".answer");

  // An empty list is valid and changes nothing, so dropping the overrides takes the separate clear
  // command.
  auto empty = set("[]");
  EXPECT_EQ(empty.reply_json, R"({"applied":0,"ok":true})");
  EXPECT_EQ(platform_profile("kimi")->answer_sel, ".answer");

  auto cleared = app.dispatcher().call("v2_clear_selectors");
  ASSERT_TRUE(cleared.ok);
  EXPECT_EQ(cleared.reply_json, R"({"ok":true})");
  EXPECT_EQ(platform_profile("kimi")->answer_sel, kimi.answer_sel);
  EXPECT_EQ(platform_profile("doubao")->answer_sel, doubao.answer_sel);
  EXPECT_TRUE(selector_overrides().snapshot().empty());
}

TEST_F(SelectorOverridesTest, ItemsMustBeAnArray) {
  // An object, a null and a missing key each reject the whole call, unlike a bad entry inside an
  // array, which is skipped. The reasons differ, so just the common start of the message is
  // compared.
  for (const char* args : {R"({"items":{"platform":"doubao"}})", R"({"items":null})", "{}"}) {
    SCOPED_TRACE(args);
    auto r = app.dispatcher().call("v2_set_selectors", std::string(args));
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error.rfind("invalid args `items` for command `v2_set_selectors`: ", 0), 0u) << r.error;
  }
  // The rejected calls must not have stored anything, not even the well-formed entry sent without
  // its array.
  EXPECT_TRUE(selector_overrides().snapshot().empty());
}

}  // namespace
}  // namespace vantorel::collector
