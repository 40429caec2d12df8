// Every reader of a JSON file or of command arguments, fed what a user, another program or a page
// can leave: input nested deeper than any reader goes, a NUL byte and garbage after the value, one
// object of very many keys, and files that are no regular files or are far too large.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "app/app_prefs.h"
#include "account/auth_file.h"
#include "app/setup.h"
#include "core/fileio.h"
#include "core/json_read.h"
#include "core/strict_json.h"
#include "notify_center/notify_center.h"
#include "platform/app_context.h"
#include "platform/fake_shell.h"
#include "store/fact.h"
#include "store/projects_store.h"
#include "store/record.h"
#include "support/json_inputs.h"
#include "support/temp_env.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::TempEnv;
using testing::small_keys;
using testing::write_text;

const char* kConsole = "https://console.test/console";

// A value of the given nesting depth: [[[...]]] (depth 1 is []).
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// One reader: the text it is given (with `V` standing for a value it reads past) and whether it
// took the text as valid.
struct Reader {
  const char* name;
  std::string text;  // holds V once, one level inside the top value
  std::function<bool(TempEnv&, const std::string&)> readable;
  bool strict = false;  // refuses an object that repeats a key (else the last value counts)
};

std::string with_value(std::string text, const std::string& v) { return text.replace(text.find('V'), 1, v); }

std::vector<Reader> readers() {
  auto exe_file = [](TempEnv& env, const char* name, const std::string& bytes) {
    fs::create_directories(env.exe_dir());
    write_text(env.exe_dir() / name, bytes);
  };
  return {
      {"parse_json_text", R"({"x":V})", [](TempEnv&, const std::string& t) { return parse_json_text(t).has_value(); }},
      {"parse_json_strict", R"({"x":V})",
       [](TempEnv&, const std::string& t) { return parse_json_strict(t).has_value(); }, true},
      {"command arguments", R"({"x":V})",
       [](TempEnv&, const std::string& t) {
         platform::FakeShell shell;
         App app{shell};
         app.dispatcher().add("take", [](const Args& a, App&) { return Json(a.value("x").is_array()); });
         return app.dispatcher().call("take", t).ok;
       }},
      {"notify.prefs.json", R"({"max_per_day":7,"x":V})",
       [=](TempEnv& env, const std::string& t) {
         exe_file(env, "notify.prefs.json", t);
         return load_notify_center()->prefs.max_per_day == 7;
       },
       true},
      {"app.config.json", R"({"url":"http://own.test","x":V})",
       [=](TempEnv& env, const std::string& t) {
         exe_file(env, "app.config.json", t);
         return entry_address(env.exe_dir()) == "http://own.test/";
       }},
      {"app.prefs.json", R"({"closeAction":"exit","x":V})",
       [=](TempEnv& env, const std::string& t) {
         exe_file(env, "app.prefs.json", t);
         return read_close_action() == "exit";
       }},
      {"projects.json", R"({"projects":[{"id":"p1","name":"n"}],"current_id":"p1","x":V})",
       [](TempEnv& env, const std::string& t) {
         fs::create_directories(env.data_dir());
         write_text(env.data_dir() / "projects.json", t);
         return store::load_projects().current_id == "p1";
       },
       true},
      {"record line",
       R"({"id":"r","project_id":"p","question":"q","platform":"doubao","hit":true,"captured_at":1,"hallucination":V})",
       [](TempEnv&, const std::string& t) { return store::record_from_json(t).has_value(); }, true},
      {"fact line", R"({"id":"f","project_id":"p","kind":"k","title":"t","value":"v","created_at":1,"x":V})",
       [](TempEnv&, const std::string& t) { return store::fact_from_json(t).has_value(); }, true},
      {"auth.json", R"({"token":"t","x":V})",
       [](TempEnv&, const std::string& t) { return auth_values_from_text(t).token == "t"; }},
  };
}

TEST(RobustReading, EveryReaderLimitsDepthAndSeesTheWholeInput) {
  struct Input {
    const char* name;
    std::function<std::string(const std::string&)> make;  // from the reader's text with V
    bool readable;
    bool strict_refuses = false;  // unreadable for the readers that refuse a repeated key
  };
  // Just under the cap of the small files: about 1.4 million keys in one object.
  const std::string keys = small_keys(kSmallFileLimit - 1024);
  const Input inputs[] = {
      {"a plain value", [](const std::string& t) { return with_value(t, "[1]"); }, true},
      // The top value is one level: V may be kMaxJsonDepth - 1 deep.
      {"as deep as allowed", [](const std::string& t) { return with_value(t, nested(kMaxJsonDepth - 1)); }, true},
      {"one level too deep", [](const std::string& t) { return with_value(t, nested(kMaxJsonDepth)); }, false},
      {"100,000 levels", [](const std::string& t) { return with_value(t, nested(100000)); }, false},
      {"NUL and garbage after the value",
       [](const std::string& t) { return with_value(t, "1") + std::string("\0garbage", 8); }, false},
      {"a NUL alone after the value", [](const std::string& t) { return with_value(t, "1") + std::string(1, '\0'); },
       false},
      {"garbage after the value", [](const std::string& t) { return with_value(t, "1") + " x"; }, false},
      // A repeated key was looked for among all earlier keys, for every key: minutes for such a file.
      {"16 MiB of small keys beside the value", [&](const std::string& t) { return with_value(t, "1," + keys); },
       true},
      {"the same with its first key repeated last",
       [&](const std::string& t) { return with_value(t, "1," + keys + ",\"k0\":1"); }, true, true},
      {"the same as the value", [&](const std::string& t) { return with_value(t, "{" + keys + "}"); }, true},
  };
  for (const Reader& r : readers()) {
    for (const Input& in : inputs) {
      TempEnv env;
      env.set("VANTOREL_CONSOLE_URL", kConsole);
      std::string text = in.make(r.text);
      auto started = std::chrono::steady_clock::now();
      EXPECT_EQ(r.readable(env, text), in.readable && !(in.strict_refuses && r.strict)) << r.name << ": " << in.name;
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << r.name << ": " << in.name;
    }
  }
}

// A repeated key keeps the place where it first stood and the value given last, as the JSON
// library's own reader has it, in few keys (compared one by one) and in many (sorted by hash); the
// strict reader refuses them all.
TEST(RobustReading, RepeatedKeysReadAsTheLibraryReadsThem) {
  std::string many;  // 40 keys, then three repeats
  for (int i = 0; i < 40; ++i) many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  struct Case {
    const char* name;
    std::string text;
    bool repeats;
  };
  const Case cases[] = {
      {"few keys", R"({"a":1,"b":2,"a":3})", true},
      {"an escaped key equal to a plain one", R"({"ab":1,"b":2,"a\u0062":3})", true},
      {"the empty key", R"({"":1,"b":2,"":[3]})", true},
      {"an object replaced by the later value", R"({"o":{"x":1},"p":0,"o":{"y":2}})", true},
      {"many keys", "{" + many + R"("k5":"five","k0":null,"k5":[5]})", true},
      {"many keys, deeper down", std::string(R"({"a":[{"b":{)") + many + R"("k39":true}}]})", true},
      {"many keys, all different", "{" + many + R"("k":0})", false},
      {"keys that only share a start", R"({"a":1,"ab":2,"abc":3,"a ":4})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = Json::parse(c.text).dump();
    auto text = parse_json_text(c.text);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->dump(), expected);
    auto arguments = parse_json_arguments(c.text);
    ASSERT_TRUE(arguments);
    EXPECT_EQ(arguments->dump(), expected);
    EXPECT_EQ(parse_json_strict(c.text).has_value(), !c.repeats);
  }
}

TEST(RobustReading, SmallFilesAreReadOnlyWhenRegularAndUnderTheCap) {
  TempEnv env;
  fs::create_directories(env.exe_dir());
  fs::path fifo = env.root() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::path big = env.root() / "big";
  write_text(big, "");
  fs::resize_file(big, kSmallFileLimit + 1);  // sparse
  fs::path fits = env.root() / "fits";
  write_text(fits, "{}");
  fs::resize_file(fits, kSmallFileLimit);
  fs::path to_zero = env.root() / "zero";
  fs::create_symlink("/dev/zero", to_zero);
  fs::path to_regular = env.root() / "link";
  write_text(env.root() / "target", "abc");
  fs::create_symlink(env.root() / "target", to_regular);

  struct Case {
    const char* name;
    fs::path path;
    bool readable;
  };
  const Case cases[] = {
      {"a FIFO (would wait for a writer)", fifo, false},
      {"a symlink to /dev/zero (endless)", to_zero, false},
      {"a folder", env.root(), false},
      {"one byte over the cap", big, false},
      {"exactly the cap", fits, true},
      {"a symlink to a regular file", to_regular, true},
  };
  for (const Case& c : cases) {
    auto started = std::chrono::steady_clock::now();
    std::string error;
    auto text = read_file(c.path, &error);
    EXPECT_EQ(text.has_value(), c.readable) << c.name << ": " << error;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.name;
  }

  // The configuration readers fall back to their defaults at once.
  env.set("VANTOREL_CONSOLE_URL", kConsole);
  ASSERT_EQ(::mkfifo((env.exe_dir() / "app.config.json").c_str(), 0600), 0);
  EXPECT_EQ(entry_address(env.exe_dir()), kConsole);
  fs::create_symlink("/dev/zero", env.exe_dir() / "notify.prefs.json");
  EXPECT_EQ(load_notify_center()->prefs.max_per_day, Prefs{}.max_per_day);
  fs::create_symlink("/dev/zero", env.exe_dir() / "app.prefs.json");
  EXPECT_EQ(read_close_action(), std::nullopt);
}

}  // namespace
}  // namespace vantorel
