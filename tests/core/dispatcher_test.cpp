/*
 * Checks the command dispatcher from the outside: JSON argument text goes in, and the exact reply
 * or error text is compared. The fixture registers small commands that hand back what they read,
 * and expect_call runs one table row through call(). Two tests use dispatch() instead, which
 * answers through a Responder and returns whether the name was known. Error texts are compared in
 * full, so rewording one in the dispatcher means changing the rows here too.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/app_context.h"
#include "platform/fake_shell.h"

namespace vantorel {
namespace {

// A dispatcher with one command per argument kind; each echoes what it read.
class DispatcherTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each starts with a new App holding just
  // these commands, and one added inside a test does not reach the next.
  void SetUp() override {
    auto& d = app.dispatcher();
    d.add("echo_string", [](const Args& a, App&) { return Json(a.string("text")); });
    d.add("echo_boolean", [](const Args& a, App&) { return Json(a.boolean("flag")); });
    d.add("echo_number", [](const Args& a, App&) { return Json(a.number("n")); });
    d.add("echo_strings", [](const Args& a, App&) { return Json(a.string_list("items")); });
    d.add("echo_values", [](const Args& a, App&) { return a.value_list("items"); });
    // Hands back the JSON as it came, so an explicit null is a valid value here and only a missing
    // key is an error.
    d.add("echo_value", [](const Args& a, App&) { return a.value("patch"); });
    // The marker string lets a row tell "no value" apart from a JSON null reply. A missing key and
    // an explicit null both give it.
    d.add("echo_opt_str", [](const Args& a, App&) {
      auto v = a.opt_string("s");
      return v ? Json(*v) : Json("<absent>");
    });
    d.add("echo_opt_bool", [](const Args& a, App&) {
      auto v = a.opt_boolean("ok");
      return v ? Json(*v) : Json("<absent>");
    });
    // The default replaces only an absent or null limit; a given 0 stays 0.
    d.add("echo_limit", [](const Args& a, App&) { return Json(a.opt_count("limit").value_or(100)); });
    d.add("echo_opt_int", [](const Args& a, App&) {
      auto v = a.opt_integer("pos");
      return v ? Json(*v) : Json("<absent>");
    });
    // Unlike echo_value, null counts as absent here.
    d.add("echo_opt_value", [](const Args& a, App&) {
      auto v = a.opt_value("hits");
      return v ? *v : Json("<absent>");
    });
    // Both results are dropped because only the failure matters: with just "second" sent, the
    // error has to name "first".
    d.add("two_keys", [](const Args& a, App&) {
      a.string("first");
      a.string("second");
      return Json(nullptr);
    });
    // The return type is spelled out because a body that only throws would otherwise be deduced as
    // void.
    d.add("failing_cmd", [](const Args&, App&) -> Json { throw CommandError{"嵌入页面还没打开"}; });
  }

  // One call and its outcome. An expected reply is parsed before it is compared, so its spacing
  // does not matter, while an expected error must match character for character.
  struct ArgCase {
    const char* command;
    const char* args;
    bool ok;
    const char* expected;  // reply JSON when ok, else the full error text
  };
  // The failed ASSERT leaves only this helper, so the remaining rows of the table still run. The
  // trace names the command and arguments of the row that failed.
  void expect_call(const ArgCase& c) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto r = app.dispatcher().call(c.command, std::string(c.args));
    ASSERT_EQ(r.ok, c.ok) << (r.ok ? r.reply_json : r.error);
    // Reached only when the outcome matched, so value() is asked of a successful reply. Numbers
    // compare by value: the "2.0" expected from echo_number would also equal an integer 2.
    if (c.ok) EXPECT_EQ(r.value(), Json::parse(c.expected));
    else EXPECT_EQ(r.error, c.expected);
  }

  // Declared before app because app is built from it; members are destroyed in reverse order, so
  // the shell also outlives the app.
  platform::FakeShell shell;
  App app{shell};
};


TEST_F(DispatcherTest, ReadsEveryArgumentKindWithExactErrors) {
  // Nothing is converted: "2" is no number and "yes" no boolean. Required kinds other than value
  // reject null, while optional ones take it as absent but still reject a wrong type. A list error
  // describes the bad element, so ["a",1] reports integer `1`. For a count, -1 is an integer out
  // of range and gives "invalid value", whereas 2.5 is the wrong kind and gives "invalid type".
  const ArgCase cases[] = {
      {"echo_string", R"({"text":"你好"})", true, R"("你好")"},
      {"echo_string", R"({})", false,
       "invalid args `text` for command `echo_string`: command echo_string missing required key text"},
      {"echo_string", R"({"text":null})", false,
       "invalid args `text` for command `echo_string`: invalid type: null, expected a string"},
      {"echo_string", R"({"text":5})", false,
       "invalid args `text` for command `echo_string`: invalid type: integer `5`, expected a string"},
      {"echo_boolean", R"({"flag":true})", true, "true"},
      {"echo_boolean", R"({"flag":"yes"})", false,
       "invalid args `flag` for command `echo_boolean`: invalid type: string \"yes\", expected a boolean"},
      {"echo_boolean", R"({"flag":null})", false,
       "invalid args `flag` for command `echo_boolean`: invalid type: null, expected a boolean"},
      {"echo_number", R"({"n":2})", true, "2.0"},
      {"echo_number", R"({"n":"2"})", false,
       "invalid args `n` for command `echo_number`: invalid type: string \"2\", expected f64"},
      {"echo_strings", R"({"items":["a","b"]})", true, R"(["a","b"])"},
      {"echo_strings", R"({"items":["a",1]})", false,
       "invalid args `items` for command `echo_strings`: invalid type: integer `1`, expected a string"},
      {"echo_strings", R"({"items":"a"})", false,
       "invalid args `items` for command `echo_strings`: invalid type: string \"a\", expected a sequence"},
      {"echo_values", R"({"items":[1,{"a":null}]})", true, R"([1,{"a":null}])"},
      {"echo_values", R"({"items":null})", false,
       "invalid args `items` for command `echo_values`: invalid type: null, expected a sequence"},
      {"echo_value", R"({"patch":null})", true, "null"},
      {"echo_value", R"({"patch":{"b":1,"a":2}})", true, R"({"b":1,"a":2})"},
      {"echo_value", R"({})", false,
       "invalid args `patch` for command `echo_value`: command echo_value missing required key patch"},
      {"echo_opt_str", R"({})", true, R"("<absent>")"},
      {"echo_opt_str", R"({"s":null})", true, R"("<absent>")"},
      {"echo_opt_str", R"({"s":[]})", false,
       "invalid args `s` for command `echo_opt_str`: invalid type: sequence, expected a string"},
      {"echo_opt_bool", R"({"ok":null})", true, R"("<absent>")"},
      {"echo_opt_bool", R"({"ok":"true"})", false,
       "invalid args `ok` for command `echo_opt_bool`: invalid type: string \"true\", expected a boolean"},
      {"echo_limit", R"({})", true, "100"},
      {"echo_limit", R"({"limit":null})", true, "100"},
      {"echo_limit", R"({"limit":0})", true, "0"},
      {"echo_limit", R"({"limit":7})", true, "7"},
      {"echo_limit", R"({"limit":-1})", false,
       "invalid args `limit` for command `echo_limit`: invalid value: integer `-1`, expected usize"},
      {"echo_limit", R"({"limit":2.5})", false,
       "invalid args `limit` for command `echo_limit`: invalid type: floating point `2.5`, expected usize"},
      {"echo_opt_int", R"({"pos":-3})", true, "-3"},
      {"echo_opt_int", R"({"pos":1.5})", false,
       "invalid args `pos` for command `echo_opt_int`: invalid type: floating point `1.5`, expected i64"},
      {"echo_opt_value", R"({"hits":null})", true, R"("<absent>")"},
      {"echo_opt_value", R"({"hits":[1]})", true, "[1]"},
      {"two_keys", R"({"second":"x"})", false,
       "invalid args `first` for command `two_keys`: command two_keys missing required key first"},
  };
  for (const auto& c : cases) expect_call(c);
}

TEST_F(DispatcherTest, NamesMatchWholeAndByCase) {
  // Near misses of one registered name: other case at either end, a trailing space, a letter
  // short. None may be trimmed or folded into a match.
  const std::pair<const char*, bool> cases[] = {
      {"echo_string", true},  {"Echo_string", false}, {"echo_string ", false},
      {"echo_strinG", false}, {"echo_strin", false},  {"", false},
  };
  for (auto [name, known] : cases) {
    SCOPED_TRACE(name);
    // The arguments suit echo_string in every row, so the name alone decides the outcome.
    auto r = app.dispatcher().call(name, std::string(R"({"text":"x"})"));
    EXPECT_EQ(r.ok, known);
    if (!known) {
      EXPECT_EQ(r.error, std::string("Command ") + name + " not found");
    }
  }
}

// dispatch() reports an unknown name by returning false and leaves the responder alone, so the
// caller can still answer. call() has no such caller and turns the same case into a "not found"
// error.
TEST_F(DispatcherTest, UnknownNameIsLeftToTheShell) {
  struct Never : platform::Responder {
    void ok(std::string) override { ADD_FAILURE(); }
    void error(std::string) override { ADD_FAILURE(); }
  };
  EXPECT_FALSE(app.dispatcher().dispatch({"nope", "{}", false, "main"}, std::make_shared<Never>()));
}

TEST_F(DispatcherTest, BytesPayloadAndHandlerErrors) {
  // The prefix shows which of the two callbacks ran.
  struct Capture : platform::Responder {
    std::string got;
    void ok(std::string v) override { got = "ok " + v; }
    void error(std::string t) override { got = "err " + t; }
  };
  auto cap = std::make_shared<Capture>();
  // The third field marks a bytes payload. The result is true although the command fails, because
  // it says only that the name was known; the failure goes to the responder. The text is read
  // right after, so the answer must arrive before dispatch() returns.
  ASSERT_TRUE(app.dispatcher().dispatch({"echo_string", "", true, "main"}, cap));
  EXPECT_EQ(cap->got,
            "err invalid args `text` for command `echo_string`: command echo_string expected a value for key "
            "text but the IPC call used a bytes payload");

  // A CommandError thrown by a handler comes back as its bare text, without the "invalid args"
  // wording that argument errors get.
  auto r = app.dispatcher().call("failing_cmd");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "嵌入页面还没打开");
}

// Argument texts as a page's JSON.stringify writes them: a string cut inside an emoji keeps a lone
// surrogate escape, which reads as U+FFFD; only a real bytes payload gets the bytes-payload reason.
TEST_F(DispatcherTest, ArgumentTextsWithLoneSurrogatesAndTextsThatAreNotJson) {
  const ArgCase cases[] = {
      {"echo_string", R"({"text":"a\ud83d"})", true, "\"a\xEF\xBF\xBD\""},
      {"echo_string", R"({"text":"\ude00b"})", true, "\"\xEF\xBF\xBD" "b\""},
      {"echo_string", R"({"text":"\uD83D\uD83D\uDE00"})", true, "\"\xEF\xBF\xBD\xF0\x9F\x98\x80\""},
      {"echo_string", R"({"text":"\ud83d\ude00"})", true, "\"\xF0\x9F\x98\x80\""},
      {"echo_string", R"({"text":"\\ud83d"})", true, R"("\\ud83d")"},
      {"echo_strings", R"({"items":["\udfff","x\ud800"]})", true, "[\"\xEF\xBF\xBD\",\"x\xEF\xBF\xBD\"]"},
      {"echo_string", R"({"text":)", false,
       "invalid args `text` for command `echo_string`: command echo_string received arguments that are not JSON"},
      {"echo_string", "{\"text\":\"\\ud83d\"", false,
       "invalid args `text` for command `echo_string`: command echo_string received arguments that are not JSON"},
  };
  // The last two rows are cut off before the JSON ends, one of them after a lone surrogate, and
  // both must get the not-JSON reason.
  for (const auto& c : cases) expect_call(c);
}

TEST_F(DispatcherTest, SortedObjectsReplyInByteOrder) {
  // Keys go in out of order on purpose. "Z" is byte 0x5A and "d" is 0x64, so "Zed" comes first
  // although it was added last.
  app.dispatcher().add("assembled", [](const Args&, App&) {
    SortedJson o;
    o["version"] = "2.0.0";
    o["device"] = "X";
    o["Zed"] = 1;
    return Json(o);
  });
  // Compared as text, since key order is the point and a parsed comparison might not show it.
  EXPECT_EQ(app.dispatcher().call("assembled").reply_json, R"({"Zed":1,"device":"X","version":"2.0.0"})");
}

}  // namespace
}  // namespace vantorel
