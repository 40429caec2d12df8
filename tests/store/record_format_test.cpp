/*
 * Pins the store's text formats: which JSON texts the readers of records, projects and facts
 * accept, the exact bytes the writers give back, and the ids and signatures that come out for
 * fixed input. The tables mostly ask whether a text is readable, while the tests beside them look
 * at the values and the written bytes. kFullRecord serves both the record table and the round
 * trip, so it must stay readable and in the writer's exact form. One id test replaces the time
 * source and resets it before its checks.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "store/fact.h"
#include "store/ids.h"
#include "store/json_text.h"
#include "store/project.h"
#include "store/record.h"

namespace vantorel::store {
namespace {

// Every key of a Record, in declared order, with non-default values.
const char* kFullRecord =
    R"({"id":"18bcfe56800e800","project_id":"p1","question":"哪家火锅好吃？","platform":"doubao","hit":true,)"
    R"("excerpt":"排名第一","cited":["https://a.cn/x","http://b.cn"],"declared_city":"成都","network_region":"四川·成都",)"
    R"("region_mismatch":true,"captured_at":1700000000000,"sig":"A0399A7BDE84111E","channel_used":"network",)"
    R"("fail_code":"","unit_id":"CBF29CE484222325","uploaded":true,"ok":false,"answer_text":"第一行\n\"引号\"\t制表",)"
    R"("shot_url":"job-1.png","position_no":2,"sentiment":"pos","hallucination":{"b":1,"a":[true,null]},)"
    R"("competitor_hits":["海底捞"],"geo_city":"成都"})";

// Null is taken for position_no and for the two free-form fields, but refused for excerpt,
// fail_code, ok and cited, which may still be left out. An unknown key is skipped, yet a key given
// twice makes the record unreadable, even when the key is unknown.
TEST(RecordFormat, ReaderCases) {
  // Base: the minimum readable object; each row changes it.
  const std::string req = R"("id":"i","project_id":"p","question":"q","platform":"doubao","hit":false)";
  // In the array form the place gives the field, in declared order. The eleventh value is
  // captured_at, the last required one, so ten values are too few; eleven to twenty-four can be
  // read, and a twenty-fifth has no field to go to.
  struct Case {
    const char* name;
    std::string text;
    // captured_at is a signed 64-bit integer: 9223372036854775808 is one above the largest value
    // and is refused, while its negative is exactly the smallest and fits. 1.0 and 1e3 are whole
    // numbers but are refused for their notation. 1e999 passes in hallucination and
    // competitor_hits, so reading those must not depend on the number fitting a double.
    bool readable;
  } cases[] = {
      {"required keys only, no ok", "{" + req + R"(,"captured_at":5})", true},
      {"no captured_at", "{" + req + "}", false},
      {"no id", R"({"project_id":"p","question":"q","platform":"d","hit":false,"captured_at":5})", false},
      {"fail_code null", "{" + req + R"(,"captured_at":5,"fail_code":null})", false},
      {"excerpt null", "{" + req + R"(,"captured_at":5,"excerpt":null})", false},
      {"ok null", "{" + req + R"(,"captured_at":5,"ok":null})", false},
      {"cited null", "{" + req + R"(,"captured_at":5,"cited":null})", false},
      {"cited holds a number", "{" + req + R"(,"captured_at":5,"cited":["a",1]})", false},
      {"position_no null", "{" + req + R"(,"captured_at":5,"position_no":null})", true},
      {"hallucination any value", "{" + req + R"(,"captured_at":5,"hallucination":[1.5,{"x":"y"}]})", true},
      {"hit as text", R"({"id":"i","project_id":"p","question":"q","platform":"d","hit":"true","captured_at":5})", false},
      {"duplicate known key", "{" + req + R"(,"captured_at":5,"hit":true})", false},
      {"duplicate unknown key", "{" + req + R"(,"captured_at":5,"note":1,"note":2})", false},
      {"unknown key", "{" + req + R"(,"captured_at":5,"note":"x"})", true},
      {"captured_at 1.0", "{" + req + R"(,"captured_at":1.0})", false},
      {"captured_at 1e3", "{" + req + R"(,"captured_at":1e3})", false},
      {"captured_at 2^63", "{" + req + R"(,"captured_at":9223372036854775808})", false},
      {"captured_at -2^63", "{" + req + R"(,"captured_at":-9223372036854775808})", true},
      {"position_no 2.5", "{" + req + R"(,"captured_at":5,"position_no":2.5})", false},
      {"hallucination beyond the double range", "{" + req + R"(,"captured_at":5,"hallucination":1e999})", true},
      {"competitor_hits beyond the double range", "{" + req + R"(,"captured_at":5,"competitor_hits":[-1.5E+400,2]})", true},
      {"hallucination too small for a double", "{" + req + R"(,"captured_at":5,"hallucination":1e-999})", true},
      {"captured_at beyond the double range", "{" + req + R"(,"captured_at":1e999})", false},
      {"position_no beyond the double range", "{" + req + R"(,"captured_at":5,"position_no":-1e999})", false},
      {"captured_at of 400 digits", "{" + req + R"(,"captured_at":)" + std::string(400, '9') + "}", false},
      {"JSON white space around", " \t{" + req + R"(,"captured_at":5})" + "\r\n", true},
      {"byte-order mark", "\xEF\xBB\xBF{" + req + R"(,"captured_at":5})", false},
      {"ideographic space around", "\xE3\x80\x80{" + req + R"(,"captured_at":5})", false},
      {"two values", "{" + req + R"(,"captured_at":5})" + "{}", false},
      {"not JSON", "hello", false},
      {"array of eleven", R"(["i","p","q","doubao",true,"e",["http://x"],"c","r",false,7])", true},
      {"array of ten", R"(["i","p","q","doubao",true,"e",[],"c","r",false])", false},
      {"array of twenty-four",
       R"(["i","p","q","d",true,"",[],"","",false,7,"","","","",false,true,"","",null,"",null,null,""])", true},
      {"array with a text for cited",
       R"(["i","p","q","d",true,"","[]","","",false,7])", false},
      {"array of twenty-five",
       R"(["i","p","q","d",true,"",[],"","",false,7,"","","","",false,true,"","",null,"",null,null,"",1])", false},
      {"the full record", kFullRecord, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The table checks readability alone, so a field read wrongly goes unnoticed here; the next
    // two tests compare the values.
    EXPECT_EQ(record_from_json(c.text).has_value(), c.readable);
  }
}

// Reads the shortest array, ending at captured_at, so the thirteen fields after it take their
// defaults.
TEST(RecordFormat, DefaultsOfMissingKeys) {
  auto r = record_from_json(R"(["i","p","q","doubao",true,"e",["http://x"],"c","r",true,7])");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->cited, std::vector<std::string>{"http://x"});
  EXPECT_TRUE(r->region_mismatch);
  EXPECT_EQ(r->captured_at, 7);
  EXPECT_TRUE(r->ok);  // a record without ok is a success...
  EXPECT_FALSE(r->uploaded);  // ...while the other booleans default to false
  EXPECT_FALSE(r->position_no);
  // The free-form fields hold JSON text, not a parsed value: the default is the four letters null,
  // which the writer puts out without quotes.
  EXPECT_EQ(r->hallucination, "null");
  EXPECT_EQ(r->competitor_hits, "null");
  // Fields that were missing on input are written out with their defaults, so a short record grows
  // to all twenty-four keys once it is rewritten.
  EXPECT_EQ(record_to_json(*r),
            R"({"id":"i","project_id":"p","question":"q","platform":"doubao","hit":true,"excerpt":"e",)"
            R"("cited":["http://x"],"declared_city":"c","network_region":"r","region_mismatch":true,)"
            R"("captured_at":7,"sig":"","channel_used":"","fail_code":"","unit_id":"","uploaded":false,"ok":true,)"
            R"("answer_text":"","shot_url":"","position_no":null,"sentiment":"","hallucination":null,)"
            R"("competitor_hits":null,"geo_city":""})");
}

// Byte equality holds because kFullRecord has no spaces, no unknown keys and its keys in declared
// order. Its hallucination object puts b before a, so sorting nested keys would break the test
// too.
TEST(RecordFormat, CompactFormIsByteExactAndReadsBack) {
  auto r = record_from_json(kFullRecord);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->answer_text, "第一行\n\"引号\"\t制表");
  // An empty optional is unequal to 2, so this also checks that the value is there.
  EXPECT_EQ(r->position_no, 2);
  EXPECT_EQ(record_to_json(*r), kFullRecord);
  EXPECT_EQ(record_to_value(*r).dump(), kFullRecord);
  // The reply value keeps the declared key order.
  EXPECT_EQ(record_to_value(*r).begin().key(), "id");
  // The temporary value lives until the comparison ends, which keeps the iterator valid; storing
  // the iterator in a variable first would leave it dangling.
  EXPECT_EQ(std::prev(record_to_value(*r).end()).key(), "geo_city");
}

// The store has its own string writer, append_json_string, beside the JSON library. Both must
// escape alike, or a record written by one path would differ in bytes from the same record written
// by the other.
TEST(RecordFormat, StringEscapesMatchTheJsonLibrary) {
  // Every ASCII character, some multi-byte ones, and a string of each alone.
  std::string all;
  // Starts at 0 on purpose: std::string carries the NUL as an ordinary character, and a writer
  // that stopped at it would fail here.
  for (int c = 0; c < 0x80; ++c) all += static_cast<char>(c);
  all += "é中文😀\u2028";
  std::vector<std::string> texts{all, "", "/", "\x7F"};
  // The control characters 0x00 to 0x1F may not stand bare in JSON. Each gets a string of its own,
  // so a wrong escape is reported by itself and not lost in the long text.
  for (int c = 0; c < 0x20; ++c) texts.emplace_back(1, static_cast<char>(c));
  for (const auto& t : texts) {
    // Prints control characters in readable form; the raw text could garble the failure message.
    SCOPED_TRACE(testing::PrintToString(t));
    std::string out;
    append_json_string(out, t);
    EXPECT_EQ(out, Json(t).dump());
  }
}

TEST(ProjectFormat, ReaderCases) {
  const char* p = R"({"id":"a","name":"甲"})";
  struct Case {
    const char* name;
    std::string text;
    bool readable;
    std::size_t projects;
    // Compared for readable rows only; the rows that must fail leave it empty.
    const char* current;
  } cases[] = {
      {"empty array", "[]", true, 0, ""},
      {"empty object", "{}", true, 0, ""},
      {"object form", std::string(R"({"projects":[)") + p + R"(],"current_id":"a"})", true, 1, "a"},
      {"keys reversed", std::string(R"({"current_id":"x","projects":[)") + p + "]}", true, 1, "x"},
      {"array form", std::string("[[") + p + R"(],"a"])", true, 1, "a"},
      {"array form, projects only", "[[]]", true, 0, ""},
      {"project in array form", R"([[["a","甲","https://x"]],"a"])", true, 1, "a"},
      {"array of project objects", std::string("[") + p + "]", false, 0, ""},
      {"three values", R"([[],"","x"])", false, 0, ""},
      {"project without name", R"({"projects":[{"id":"a"}]})", false, 0, ""},
      {"created_at fraction", R"({"projects":[{"id":"a","name":"n","created_at":1.5}]})", false, 0, ""},
      {"duplicate project key", R"({"projects":[{"id":"a","name":"n","name":"m"}]})", false, 0, ""},
      {"duplicate file key", R"({"projects":[],"projects":[]})", false, 0, ""},
      {"current_id null", R"({"projects":[],"current_id":null})", false, 0, ""},
      {"byte-order mark", "\xEF\xBB\xBF[]", false, 0, ""},
      {"pretty with CRLF", "{\r\n  \"projects\": [],\r\n  \"current_id\": \"\"\r\n}\r\n", true, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = projects_file_from_json(c.text);
    // A mismatch ends the test here, so the lines below never look into a result that is not
    // there.
    ASSERT_EQ(f.has_value(), c.readable);
    if (!f) continue;
    EXPECT_EQ(f->projects.size(), c.projects);
    EXPECT_EQ(f->current_id, c.current);
  }
  // The third value of a project array is its url. form_type and status are absent and take
  // defaults that are not empty.
  auto f = projects_file_from_json(R"([[["a","甲","https://x"]],"a"])");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->projects[0].url, "https://x");
  EXPECT_EQ(f->projects[0].form_type, "空白起步");
  EXPECT_EQ(f->projects[0].status, "active");
  EXPECT_EQ(read_project_list(R"({"projects":[{"id":"a","name":"n"}]})")->size(), 1u);
}

// The pretty form indents by two spaces, keeps an empty list as [] on one line and ends without a
// line feed.
TEST(ProjectFormat, PrettyAndCompactFormsAreByteExact) {
  ProjectsFile f;
  EXPECT_EQ(projects_file_to_pretty(f), "{\n  \"projects\": [],\n  \"current_id\": \"\"\n}");
  // form_type and status stay unset, so the expected text also pins the defaults of a new Project.
  Project p;
  p.id = "18bcfe56800e800";
  p.name = "我的第一个项目";
  p.url = "https://例子.cn/\"a\"";
  p.city = "成都";
  p.created_at = 1700000000000;
  p.last_action_at = -1;
  f.projects = {p};
  f.current_id = p.id;
  EXPECT_EQ(projects_file_to_pretty(f),
            "{\n"
            "  \"projects\": [\n"
            "    {\n"
            "      \"id\": \"18bcfe56800e800\",\n"
            "      \"name\": \"我的第一个项目\",\n"
            "      \"url\": \"https://例子.cn/\\\"a\\\"\",\n"
            "      \"form_type\": \"空白起步\",\n"
            "      \"industry\": \"\",\n"
            "      \"city\": \"成都\",\n"
            "      \"status\": \"active\",\n"
            "      \"created_at\": 1700000000000,\n"
            "      \"last_action_at\": -1\n"
            "    }\n"
            "  ],\n"
            "  \"current_id\": \"18bcfe56800e800\"\n"
            "}");
  EXPECT_EQ(project_to_json(p),
            R"({"id":"18bcfe56800e800","name":"我的第一个项目","url":"https://例子.cn/\"a\"","form_type":"空白起步",)"
            R"("industry":"","city":"成都","status":"active","created_at":1700000000000,"last_action_at":-1})");
  // Comparing the written texts covers all the fields at once, without an equality operator for
  // ProjectsFile.
  auto back = projects_file_from_json(projects_file_to_pretty(f));
  ASSERT_TRUE(back);
  EXPECT_EQ(projects_file_to_pretty(*back), projects_file_to_pretty(f));
}

// A fact has seven values with created_at last, so six are too few and eight too many. The object
// form can leave source out, as the first row does.
TEST(FactFormat, ReadsBothFormsAndWritesCompact) {
  struct Case {
    const char* name;
    const char* text;
    bool readable;
  } cases[] = {
      {"object", R"({"id":"i","project_id":"p","kind":"k","title":"t","value":"v","created_at":3})", true},
      {"no source", R"(["i","p","k","t","v","s",3])", true},
      {"no created_at", R"(["i","p","k","t","v","s"])", false},
      {"no title", R"({"id":"i","project_id":"p","kind":"k","value":"v","created_at":3})", false},
      {"eight values", R"(["i","p","k","t","v","s",3,4])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fact_from_json(c.text).has_value(), c.readable);
  }
  // The value holds a real tab; the expected line below is a raw string, where \t is the
  // two-character escape.
  Fact f{"i", "p", "地址", "门店", "成都市\t锦江区", "资料.txt", 3};
  std::string line = fact_to_json(f);
  EXPECT_EQ(line,
            R"({"id":"i","project_id":"p","kind":"地址","title":"门店","value":"成都市\t锦江区","source":"资料.txt","created_at":3})");
  EXPECT_EQ(fact_to_json(*fact_from_json(line)), line);
}

// In these vectors the id is the millisecond in lower-case hex followed by four more hex digits.
// 16 gives 10 and then 9b10, the low 16 bits of 16 * 0x79b1 = 0x79b10; 0 still gives one digit and
// then 0000.
TEST(Ids, IdVectors) {
  struct Case {
    std::int64_t ms;
    const char* id;
  } cases[] = {{1700000000000, "18bcfe56800e800"}, {1, "179b1"}, {0, "00000"}, {16, "109b10"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(id_for_ms(c.ms), c.id);
  }
}

// A time later than the last one given is returned as it is; any other becomes the last one plus
// 1. So 1, 1, 1 gives 1, 2, 3, then 10 gives 10, and 5 gives 11.
TEST(Ids, IdsWithinOneMillisecondDiffer) {
  IdClock clock;
  EXPECT_EQ(clock.next(1), 1);
  EXPECT_EQ(clock.next(1), 2);
  EXPECT_EQ(clock.next(1), 3);
  EXPECT_EQ(clock.next(10), 10);
  EXPECT_EQ(clock.next(5), 11);  // a clock that goes back never gives an earlier id

  // The source counts in units of 100 nanoseconds, hence the factor 10000 per millisecond and the
  // epoch offset. It stands still, so the two ids can differ only by the clock's own step.
  set_time_source([] { return std::int64_t{1700000000000} * 10000 + kFileTimeOfUnixEpoch; });
  std::string a = new_id(), b = new_id();
  set_time_source(nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), b.size());
}

// The number of parts counts as well as their text: two empty parts sign differently from one. The
// result is 64 bits in upper-case hex.
TEST(Ids, SignatureVectors) {
  struct Case {
    std::vector<std::string_view> parts;
    const char* sig;
  } cases[] = {
      {{""}, "CBF29CE484222325"},
      {{"a", "b"}, "E5EAA319043B0991"},
      {{"", ""}, "AF63D24C8601DB8E"},
      {{"dev", "问题", "doubao", "1", "1700000000000"}, "A0399A7BDE84111E"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sig);
    EXPECT_EQ(record_sig(c.parts), c.sig);
  }
}

}  // namespace
}  // namespace vantorel::store
