/*
 * Pins down how the notification preferences move between notify.prefs.json and the Prefs record
 * in memory: what a load accepts, the exact bytes of a write, and that a failed write leaves the
 * record usable. A load only reads; the file first appears or changes when the centre is changed
 * through calls such as notify_ingest or notify_set_paused_today. Those calls work on the centre
 * held by app, so a test hands one to app before using them. The fixture's clock stands at
 * 2024-05-10 10:00 UTC+8, and the expected dates rest on that.
 */
#include <functional>
#include <optional>

#include "notify_fixture.h"

namespace vantorel::testing {
namespace {

using PrefsFile = NotifyFixture;

// Has to match the day the fixture's clock is set to. With another day, stored_file(kToday) would
// be rolled over and the expected last_date would be wrong.
const char* const kToday = "2024-05-10";

// A file with every key set away from its default, for the given day.
std::string stored_file(const std::string& last_date) {
  // last_date is spliced in between the quotes without escaping, so pass plain text only.
  return R"({"notifications_enabled":false,"max_per_day":9,"quiet_start":"21:00","quiet_end":"06:00",)"
         R"("muted_types":["market_new"],"paused_today":true,"last_date":")" +
         last_date +
         R"(","pushed_today":3,"pushed_keys":["task_due|1","brand_cited|2"],"pushed_ids":["1","2"],)"
         R"("history":[{"id":"1","type":"task_due","level":"good"}]})";
}

// Sets just the fields of stored_file that outlive a change of day. A file dated 2024-05-09 loses
// paused_today, pushed_today (3 back to 0) and pushed_keys, while pushed_ids and history stay.
// last_date is left to the caller, which has already set it to today.
void stored_preferences(Prefs& p) {
  p.notifications_enabled = false;
  p.max_per_day = 9;
  p.quiet_start = "21:00";
  p.quiet_end = "06:00";
  p.muted_types = {"market_new"};
  p.pushed_ids = {"1", "2"};
  // The stored entry gives only id, type and level; the other fields keep the defaults of Notice.
  Notice n;
  n.id = "1";
  n.type = "task_due";
  n.level = "good";
  p.history = {n};
}

struct LoadCase {
  const char* name;
  // An empty string is a different case from nullopt: it creates a zero-byte file, which must
  // still be there and empty after the load.
  std::optional<std::string> file;         // nullopt: no file
  std::function<void(Prefs&)> expected;    // applied to the defaults dated today
};

TEST_F(PrefsFile, LoadsStrictlyAndRollsOverTheDay) {
  // Rejected files expect this too. Where such a file also holds a valid max_per_day of 2, the
  // expected count is still the default 5, so a loader that kept the good keys would fail the
  // case.
  const auto defaults = [](Prefs&) {};
  const LoadCase cases[] = {
      {"no file", std::nullopt, defaults},
      {"empty object", "{}", defaults},
      {"white space around the value", " \n{}\r\n\t ", defaults},
      {"an earlier day is rolled over", stored_file("2024-05-09"), stored_preferences},
      {"today keeps every field", stored_file(kToday),
       [](Prefs& p) {
         // On the same day nothing is reset, so the three daily fields come on top of the lasting
         // ones.
         stored_preferences(p);
         p.paused_today = true;
         p.pushed_today = 3;
         p.pushed_keys = {"task_due|1", "brand_cited|2"};
       }},
      {"extra keys are read past", R"({"colour":"blue","max_per_day":2,"nested":{"a":[1,{}]}})",
       [](Prefs& p) { p.max_per_day = 2; }},
      {"largest count", R"({"max_per_day":4294967295})", [](Prefs& p) { p.max_per_day = 4294967295u; }},
      {"array form, trailing values default", R"([false, 7, "21:30"])",
       [](Prefs& p) {
         p.notifications_enabled = false;
         p.max_per_day = 7;
         p.quiet_start = "21:30";
       }},
      {"history entry in array form", R"({"history":[["h1","task_due"]]})",
       [](Prefs& p) { p.history = {make_notice("h1", "task_due", "", "", "")}; }},
      // Each of these makes the whole file count as absent.
      {"history entry without id", R"({"max_per_day":2,"history":[{"type":"task_due"}]})", defaults},
      {"empty history array entry", R"({"max_per_day":2,"history":[[]]})", defaults},
      {"negative count", R"({"max_per_day":-1})", defaults},
      {"count beyond 32 bits", R"({"max_per_day":4294967296})", defaults},
      {"count with a fraction", R"({"max_per_day":5.0})", defaults},
      {"null text", R"({"max_per_day":2,"quiet_start":null})", defaults},
      {"number in a text list", R"({"max_per_day":2,"muted_types":["a",1]})", defaults},
      {"string for a boolean", R"({"notifications_enabled":"false"})", defaults},
      {"history not a list", R"({"max_per_day":2,"history":{}})", defaults},
      {"key given twice", R"({"max_per_day":2,"max_per_day":3})", defaults},
      {"key given twice inside a history entry", R"({"max_per_day":2,"history":[{"id":"a","id":"b"}]})", defaults},
      {"array longer than the record", R"([true,5,"22:00","08:00",[],false,"",0,[],[],[],"x"])", defaults},
      {"not a record", R"("prefs")", defaults},
      {"text after the value", R"({"max_per_day":2} {})", defaults},
      {"not JSON", "max_per_day=2", defaults},
      {"not UTF-8", "{\"quiet_start\":\"\xff\"}", defaults},
      {"empty file", "", defaults},
      {"byte-order mark", "\xEF\xBB\xBF{\"max_per_day\":2}", defaults},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder, so the previous file has to go; removing a file that does not
    // exist is no error.
    std::filesystem::remove(prefs_path());
    if (c.file) write_text(prefs_path(), *c.file);
    Prefs expected;
    expected.last_date = kToday;
    c.expected(expected);

    // Loads a separate centre for each case and leaves app out of it, so no state passes from one
    // case to the next.
    auto center = load_notify_center();
    EXPECT_EQ(center->prefs, expected);
    // Loading writes nothing.
    if (c.file) EXPECT_EQ(read_text(prefs_path()), *c.file);
    else EXPECT_FALSE(file_exists());
  }
}

TEST_F(PrefsFile, WritesTheExactBytes) {
  Prefs p;
  p.notifications_enabled = false;
  p.max_per_day = 7;
  p.quiet_start = "23:00";
  p.quiet_end = "07:30";
  p.muted_types = {"market_new", "renew_7d"};
  p.paused_today = true;
  // The read-back at the end needs today's date; an older one would reset the pause, the count of
  // 2 and pushed_keys, and the records would differ.
  p.last_date = kToday;
  p.pushed_today = 2;
  p.pushed_keys = {"task_due|a"};
  p.pushed_ids = {"a", "b"};
  p.history = {make_notice("a", "task_due", "good", "说\"明\"", "第一行\n第二行\t\x01/\\")};
  p.history[0].link = "/console";
  write_notify_prefs(p);
  EXPECT_EQ(read_text(prefs_path()),
            "{\n"
            "  \"notifications_enabled\": false,\n"
            "  \"max_per_day\": 7,\n"
            "  \"quiet_start\": \"23:00\",\n"
            "  \"quiet_end\": \"07:30\",\n"
            "  \"muted_types\": [\n"
            "    \"market_new\",\n"
            "    \"renew_7d\"\n"
            "  ],\n"
            "  \"paused_today\": true,\n"
            "  \"last_date\": \"2024-05-10\",\n"
            "  \"pushed_today\": 2,\n"
            "  \"pushed_keys\": [\n"
            "    \"task_due|a\"\n"
            "  ],\n"
            "  \"pushed_ids\": [\n"
            "    \"a\",\n"
            "    \"b\"\n"
            "  ],\n"
            "  \"history\": [\n"
            "    {\n"
            "      \"id\": \"a\",\n"
            "      \"type\": \"task_due\",\n"
            "      \"level\": \"good\",\n"
            "      \"title\": \"说\\\"明\\\"\",\n"
            "      \"body\": \"第一行\\n第二行\\t\\u0001/\\\\\",\n"
            "      \"link\": \"/console\",\n"
            "      \"created_at\": \"\"\n"
            "    }\n"
            "  ]\n"
            "}");

  // What is written reads back as the same record.
  EXPECT_EQ(load_notify_center()->prefs, p);
}

// Even an ingest of no notices, which returns 0, writes the whole record.
TEST_F(PrefsFile, FirstChangeCreatesTheFileWithDefaults) {
  load();
  EXPECT_FALSE(file_exists());
  EXPECT_EQ(notify_ingest(app, {}), 0u);
  EXPECT_EQ(read_text(prefs_path()),
            "{\n"
            "  \"notifications_enabled\": true,\n"
            "  \"max_per_day\": 5,\n"
            "  \"quiet_start\": \"22:00\",\n"
            "  \"quiet_end\": \"08:00\",\n"
            "  \"muted_types\": [],\n"
            "  \"paused_today\": false,\n"
            "  \"last_date\": \"2024-05-10\",\n"
            "  \"pushed_today\": 0,\n"
            "  \"pushed_keys\": [],\n"
            "  \"pushed_ids\": [],\n"
            "  \"history\": []\n"
            "}");
}

TEST_F(PrefsFile, NextWriteReplacesInvalidFileAndDropsExtraKeys) {
  const std::pair<const char*, const char*> cases[] = {
      {"invalid", R"({"max_per_day":-1,"quiet_start":"20:00"})"},
      {"extra key", R"({"colour":"blue","max_per_day":2})"},
  };
  for (auto [name, text] : cases) {
    SCOPED_TRACE(name);
    write_text(prefs_path(), text);
    app.manage(load_notify_center());
    notify_set_paused_today(app, true);
    std::string written = read_text(prefs_path());
    EXPECT_EQ(written.find("colour"), std::string::npos);
    // Taken from memory after the change, so the file must match what was loaded: the 20:00 of the
    // rejected file is gone, while the 2 beside the extra key is kept.
    Prefs expected = prefs();
    EXPECT_EQ(file_prefs(), expected);
  }
}

// At 10:00 the default quiet hours (22:00 to 08:00) are over, and three notices stay below the
// default limit of 5, so each one is accepted.
TEST_F(PrefsFile, FailedWriteIsIgnoredAndTheNextChangeWritesEverything) {
  load();
  ASSERT_EQ(notify_ingest(app, {make_notice("a")}), 1u);
  // A plain file in place of the executable's folder makes every write fail.
  std::filesystem::remove_all(env.exe_dir());
  write_text(env.exe_dir(), "not a folder");
  // The notice still counts as accepted, and memory moves on from 1 to 2 although nothing reaches
  // the disk.
  EXPECT_EQ(notify_ingest(app, {make_notice("b")}), 1u);
  EXPECT_EQ(prefs().pushed_today, 2u);
  EXPECT_EQ(prefs().history.size(), 2u);
  EXPECT_EQ(tooltip(), "Vantorel · 今日提醒 2 条");

  std::filesystem::remove(env.exe_dir());
  std::filesystem::create_directories(env.exe_dir());
  // The old file went with the folder, so finding a, b and c in the new one shows that a write
  // stores the full record, not just the latest change.
  EXPECT_EQ(notify_ingest(app, {make_notice("c")}), 1u);
  EXPECT_EQ(file_prefs(), prefs());
  EXPECT_EQ(file_prefs().history.size(), 3u);
}

}  // namespace
}  // namespace vantorel::testing
