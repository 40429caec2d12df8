/*
 * Drives v2_add_record through the dispatcher and checks what it derives from the arguments
 * (answer verdict, region mismatch, brand position, sentiment, kept links, ids) and how the
 * history file changes. The helper add() supplies the required arguments, lets a test override
 * them and returns the record as JSON. The fixture writes a projects file whose current project is
 * p, and records land there unless a test removes that file. Rows of one table share a history, so
 * records of earlier rows are still around when later ones are added; tests that depend on time
 * set the clock first.
 */
#include "core/device_id.h"
#include "store/ids.h"
#include "store/record.h"
#include "store_fixture.h"

namespace vantorel::store {
namespace {

using testing::StoreTest;
using testing::record_line;
using testing::write_text;

// n counts copies, not bytes. One 好 takes three bytes in UTF-8, so 63 copies are 189 bytes, which
// matters for the rows about byte 200.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Characters that never count as content: white space, ASCII and CJK punctuation.
const std::string kNoContent =
    " \t\n\u3000\u00A0!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~，。、；：！？（）【】「」《》…—·“”‘’";

class AddRecordTest : public StoreTest {
 protected:
  // Makes p the current project, the id that later shows up in project_id and goes into unit_id.
  AddRecordTest() {
    write_text(projects(), R"({"projects":[{"id":"p","name":"甲店"}],"current_id":"p"})");
  }
  // v2_add_record with the required arguments, changed or completed by extra.
  Json add(const Json& extra = Json::object()) {
    Json args = {{"question", "成都哪家火锅好"}, {"platform", "doubao"}, {"hit", true}, {"excerpt", "摘录"},
                 {"cited", Json::array()},      {"declaredCity", ""},    {"networkRegion", ""}};
    // Keys in extra replace the defaults. The defaults hold no answerText, so a plain add() makes
    // a failed record with the code empty_answer.
    for (auto it = extra.begin(); it != extra.end(); ++it) args[it.key()] = it.value();
    return ok("v2_add_record", args);
  }
  // Returns the raw bytes of each line, so lines that are not valid JSON or UTF-8 can be compared
  // too. The file's closing newline adds no empty element.
  std::vector<std::string> file_lines() {
    std::vector<std::string> out;
    std::string bytes = history_bytes();
    for (std::size_t start = 0; start < bytes.size();) {
      std::size_t end = bytes.find('\n', start);
      out.push_back(bytes.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }
};

// Thirty content characters without a login phrase: enough to pass the answer check, so tests of
// other fields get a successful record.
const std::string kGoodAnswer = repeat("好", 30);

// An answer needs 20 content characters. One login phrase fails it below 60 of them, and two
// different phrases fail a longer one as well. 请先登录 has four characters, so 4 + 55 = 59 fails and
// 4 + 56 = 60 passes. The row of letters and digits sits exactly on the lower limit with 10 + 9 +
// 1 = 20. When the caller sends ok false, the check is skipped and the caller's code is kept, or
// left empty if there was none.
TEST_F(AddRecordTest, AnswerCheck) {
  struct Case {
    const char* name;
    Json extra;
    bool ok;
    const char* fail_code;
  } cases[] = {
      {"ok without an answer", Json::object(), false, "empty_answer"},
      {"white space only", {{"answerText", " \n\u3000\t"}}, false, "empty_answer"},
      {"19 content characters", {{"answerText", repeat("好", 19) + kNoContent}}, false, "empty_answer"},
      {"20 content characters", {{"answerText", kNoContent + repeat("好", 20) + kNoContent}}, true, ""},
      {"letters and digits count", {{"answerText", "abcdefghijABCDEFGHI9"}}, true, ""},
      {"a login phrase and 59 characters", {{"answerText", "请先登录" + repeat("好", 55)}}, false, "login_required"},
      {"a login phrase and 60 characters", {{"answerText", "请先登录" + repeat("好", 56)}}, true, ""},
      {"a phrase inside another counts too", {{"answerText", "使用Apple账号登录" + repeat("好", 80)}}, false,
       "login_required"},
      {"the phrase with spaces", {{"answerText", "使用 Apple 账号登录" + repeat("好", 80)}}, false, "login_required"},
      {"a phrase counts once however often",
       {{"answerText", "验证码验证码验证码" + repeat("好", 60)}}, true, ""},
      {"two different phrases", {{"answerText", "登录后 扫码登录" + repeat("好", 80)}}, false, "login_required"},
      {"ok false: no check", {{"ok", false}, {"failCode", "timeout"}}, false, "timeout"},
      {"ok false without a code", {{"ok", false}, {"answerText", kGoodAnswer}}, false, ""},
      {"ok null counts as true", {{"ok", nullptr}, {"answerText", kGoodAnswer}}, true, ""},
      {"a passing answer keeps the code", {{"failCode", "x"}, {"answerText", kGoodAnswer}}, true, "x"},
      {"a failing answer replaces the code", {{"failCode", "x"}}, false, "empty_answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json r = add(c.extra);
    EXPECT_EQ(r["ok"], c.ok);
    EXPECT_EQ(r["fail_code"], c.fail_code);
    // A row without answerText expects an empty string in the record, not null.
    EXPECT_EQ(r["answer_text"], c.extra.value("answerText", ""));  // stored untrimmed
  }
  // A string is refused for ok, not converted, whereas null in the table above counts as true. The
  // message names both the argument and the command.
  EXPECT_EQ(app.dispatcher().call("v2_add_record", {{"question", "q"}, {"platform", "p"}, {"hit", true},
                                                    {"excerpt", ""}, {"cited", Json::array()},
                                                    {"declaredCity", ""}, {"networkRegion", ""}, {"ok", "yes"}})
                .error,
            "invalid args `ok` for command `v2_add_record`: invalid type: string \"yes\", expected a boolean");
}

// A mismatch needs both values to be filled in, a region that does not contain the city, and a
// region that is not just a time zone. 四川成都 contains 成都 and matches; UTC+8 and 东六区 name no place
// to compare with. The comparison is case-sensitive, so Chengdu against chengdu is a mismatch.
TEST_F(AddRecordTest, RegionTest) {
  struct Case {
    const char* city;
    const char* region;
    bool mismatch;
  } cases[] = {
      {"成都", "北京", true},         {"成都", "四川成都", false},   {"成都", "UTC+8", false},
      {"成都", "中国·东八区", false}, {"成都", "东六区", false},     {"成都", "时区未知", false},
      {"", "北京", false},            {"成都", "", false},           {"Chengdu", "chengdu", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.city) + " / " + c.region);
    Json r = add({{"declaredCity", c.city}, {"networkRegion", c.region}, {"answerText", kGoodAnswer}});
    EXPECT_EQ(r["region_mismatch"], c.mismatch);
    EXPECT_EQ(r["declared_city"], c.city);
    EXPECT_EQ(r["network_region"], c.region);
  }
}

// The position counts list lines and ignores the number written in the marker: "3) 乙店" followed by
// "4) 甲店" gives 2. Without a list the words 首先, 其次 and 最后 stand for 1, 2 and 3, and 首先 wins even
// where 最后 comes earlier in the text. A position sent by the caller is stored as it is, including
// 0 and negative numbers.
TEST_F(AddRecordTest, BrandPosition) {
  struct Case {
    const char* name;
    Json extra;
    Json position;
  } cases[] = {
      {"heading without marker is no list line", {{"answerText", "甲店最好\n1. 乙店\n2. 甲店不错"}, {"brand", "甲店"}}, 2},
      {"numbered in Chinese", {{"answerText", "一、乙店\n二、甲店"}, {"brand", "甲店"}}, 2},
      {"bullets", {{"answerText", "- 乙店\n* 丙店\n• 甲店"}, {"brand", "甲店"}}, 3},
      {"hyphen without a space", {{"answerText", "-甲店\n- 乙店\n- 甲店"}, {"brand", "甲店"}}, 2},
      {"indented and blank lines", {{"answerText", "\n   3) 乙店\n\n  \t4) 甲店  \n"}, {"brand", "甲店"}}, 2},
      {"case-sensitive", {{"answerText", "1. ABC"}, {"brand", "abc"}}, nullptr},
      {"brand matched untrimmed", {{"answerText", "1.甲店好"}, {"brand", " 甲店"}}, nullptr},
      {"no brand", {{"answerText", "1. 甲店"}}, nullptr},
      {"blank brand", {{"answerText", "1. 甲店"}, {"brand", "  "}}, nullptr},
      {"after 其次", {{"answerText", "其次是甲店。首先是乙店"}, {"brand", "甲店"}}, 2},
      {"after 首先", {{"answerText", "最后是甲店，首先甲店"}, {"brand", "甲店"}}, 1},
      {"after 最后", {{"answerText", "最后说甲店"}, {"brand", "甲店"}}, 3},
      {"brand ends at byte 200", {{"answerText", "首先" + repeat("好", 63) + "甲"}, {"brand", "甲"}}, 1},
      {"brand crosses byte 200", {{"answerText", "首先" + repeat("好", 64) + "甲"}, {"brand", "甲"}}, nullptr},
      {"given position wins", {{"answerText", "1. 甲店"}, {"brand", "甲店"}, {"positionNo", 0}}, 0},
      {"given without brand", {{"positionNo", -7}}, -7},
  };
  // For the byte limit, 首先 takes 6 bytes and the brand 3. With 63 fillers the brand ends at 6 +
  // 189 + 3 = 198 and is found; with 64 it ends at 201, past the limit, and the position is null.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(add(c.extra)["position_no"], c.position);
  }
}

// Negative wording has to win over positive wording, because 不推荐 contains 推荐. It need not concern
// the brand: a complaint about 乙店 also turns the result to neg. If the brand is missing from the
// answer, the result stays neu whatever the text says. A given value such as mixed is stored
// unchanged, but an empty one counts as not given.
TEST_F(AddRecordTest, Sentiment) {
  struct Case {
    const char* name;
    Json extra;
    const char* sentiment;
  } cases[] = {
      {"no brand", {{"answerText", "推荐甲店"}}, "neu"},
      {"brand not in the answer", {{"answerText", "推荐乙店"}, {"brand", "甲店"}}, "neu"},
      {"negative first", {{"answerText", "甲店不推荐"}, {"brand", "甲店"}}, "neg"},
      {"negative anywhere", {{"answerText", "推荐甲店，乙店差评多"}, {"brand", "甲店"}}, "neg"},
      {"positive", {{"answerText", "甲店值得一去"}, {"brand", "甲店"}}, "pos"},
      {"neutral", {{"answerText", "甲店在春熙路"}, {"brand", "甲店"}}, "neu"},
      {"given", {{"answerText", "甲店不推荐"}, {"brand", "甲店"}, {"sentiment", "mixed"}}, "mixed"},
      {"given empty is computed", {{"answerText", "甲店首选"}, {"brand", "甲店"}, {"sentiment", ""}}, "pos"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(add(c.extra)["sentiment"], c.sentiment);
  }
}

TEST_F(AddRecordTest, CitedLinks) {
  std::vector<std::string> many;
  // One link more than the limit of 30, so s30 is the one expected to be cut.
  for (int i = 0; i < 31; ++i) many.push_back("https://s" + std::to_string(i) + ".cn");
  std::vector<std::string> first30(many.begin(), many.begin() + 30);
  // These are 2 + 29 = 31 entries but 30 different links. If the limit were applied before repeats
  // are removed, the last one, s28, would be lost.
  std::vector<std::string> with_repeats{"https://a.cn", "https://a.cn"};
  with_repeats.insert(with_repeats.end(), many.begin(), many.begin() + 29);
  std::vector<std::string> repeats_kept{"https://a.cn"};
  repeats_kept.insert(repeats_kept.end(), many.begin(), many.begin() + 29);
  struct Case {
    const char* name;
    std::vector<std::string> cited;
    std::vector<std::string> kept;
  } cases[] = {
      {"filter",
       {"HTTPS://A.CN/X", "https://a.cn/PRIVACY", "ftp://x.cn", "www.a.cn", "https://b.cn/Login?x=1",
        "http://beian.miit.gov.cn", "https://c.cn", "https://C.cn", "https://c.cn", "httpx", "https://d.cn/about-us",
        "https://e.cn/terms", "https://f.cn/sign-in", "https://g.cn/SignIn", "https://h.cn/icp",
        "https://i.cn/copyright", "https://j.cn/protocol", "https://k.cn/agreement"},
       {"HTTPS://A.CN/X", "https://c.cn", "https://C.cn", "httpx"}},
      {"31 acceptable links", many, first30},
      {"repeats do not use up places", with_repeats, repeats_kept},
      {"none", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(add({{"cited", c.cited}, {"answerText", kGoodAnswer}})["cited"].get<std::vector<std::string>>(), c.kept);
  }
}

TEST_F(AddRecordTest, StoredRecordAndIdentities) {
  set_clock(1700000000000);
  Json r = add({{"answerText", kGoodAnswer}, {"shotUrl", "job.png"}, {"geoCity", "成都"},
                {"competitorHits", {{"b", 1}, {"a", {"x"}}}}});
  // An id of the clock's millisecond, or of a later one when an earlier id took it.
  std::string id = r["id"];
  // The id is a millisecond in hexadecimal followed by four more characters. Cutting those off
  // gives the number back, and id_for_ms must rebuild the same id from it.
  std::int64_t id_ms = std::stoll(id.substr(0, id.size() - 4), nullptr, 16);
  EXPECT_EQ(id, id_for_ms(id_ms));
  EXPECT_GE(id_ms, 1700000000000);
  EXPECT_EQ(r["project_id"], "p");
  // The capture time is the clock's exact value, even when the id had to move to a later
  // millisecond.
  EXPECT_EQ(r["captured_at"], 1700000000000);
  EXPECT_EQ(r["channel_used"], "network");
  EXPECT_EQ(r["uploaded"], false);
  EXPECT_EQ(r["hallucination"], nullptr);
  EXPECT_EQ(r["competitor_hits"].dump(), R"({"b":1,"a":["x"]})");  // stored as sent
  EXPECT_EQ(r["shot_url"], "job.png");
  EXPECT_EQ(r["geo_city"], "成都");
  // The sig covers device, question, platform, hit as 1 or 0, and the capture time. The unit_id
  // leaves out device and time, so repeated questions differ only in the trailing letter and
  // number.
  EXPECT_EQ(r["sig"], record_sig({device_id(), "成都哪家火锅好", "doubao", "1", "1700000000000"}));
  EXPECT_EQ(r["unit_id"], record_sig({"p", "成都哪家火锅好", "doubao", "n1"}));
  // The reply is the line stored.
  EXPECT_EQ(file_lines().back(), r.dump());

  Json miss = add({{"answerText", kGoodAnswer}, {"hit", false}});
  EXPECT_EQ(miss["sig"], record_sig({device_id(), "成都哪家火锅好", "doubao", "0", "1700000000000"}));
  EXPECT_NE(miss["id"], r["id"]);  // same millisecond, still a new id

  // After three successes, the next failure and the next success both carry number 4.
  add({{"answerText", kGoodAnswer}});
  // The number is one more than the successes so far, and a failure does not raise it. That is why
  // f4 is followed by n4 and not n5.
  EXPECT_EQ(add()["unit_id"], record_sig({"p", "成都哪家火锅好", "doubao", "f4"}));
  EXPECT_EQ(add({{"answerText", kGoodAnswer}})["unit_id"], record_sig({"p", "成都哪家火锅好", "doubao", "n4"}));
  // The count is four successes: r, miss, the third record and the last one. A record with hit
  // false still counts, because its answer passed the check.
  EXPECT_EQ(ok("v2_unit_check", {{"question", "成都哪家火锅好"}, {"platform", "doubao"}}), 4);
}

// Both calls must agree on the id, which shows that the project made while adding is kept as the
// current one and not made again by the next command.
TEST_F(AddRecordTest, NoProjectsFileMakesTheDefaultProject) {
  std::filesystem::remove(projects());
  Json r = add({{"answerText", kGoodAnswer}});
  EXPECT_EQ(r["project_id"], ok("v2_current_project"));
  EXPECT_FALSE(r["project_id"].get<std::string>().empty());
}

TEST_F(AddRecordTest, FailedRecordsOfAUnitArePruned) {
  const std::string other_unit = record_line("o", "p", 1, false, false, "别的问题", "doubao");
  const std::string other_project = record_line("x", "q", 2, false, false, "成都哪家火锅好", "doubao");
  // This line names the same unit and says ok false, but it lacks the closing brace. It cannot be
  // read as a record, so pruning must leave it alone.
  const std::string unreadable = "{\"id\":\"torn\",\"ok\":false,\"question\":\"成都哪家火锅好\"";
  write_history(other_unit + "\n" + unreadable + "\n\xff\xfe\n" + other_project + "\n");

  set_clock(1700000000001);
  Json f1 = add();
  // Four lines were there before, and the new failure is the fifth.
  EXPECT_EQ(file_lines().size(), 5u);  // one failed record of the unit: nothing pruned

  set_clock(1700000000002);
  Json s1 = add({{"answerText", kGoodAnswer}});
  set_clock(1700000000003);
  Json f2 = add({{"failCode", "timeout"}, {"ok", false}});
  // The earlier failure is gone; the success, other units, other projects and unreadable lines stay.
  std::vector<std::string> expected{other_unit, unreadable, "\xff\xfe", other_project, s1.dump(), f2.dump()};
  EXPECT_EQ(file_lines(), expected);

  set_clock(1700000000004);
  // The newest failure takes the place of the previous one, whatever the reason for either: f1 was
  // an empty answer, f2 a timeout, f3 a login page. The success between them does not move.
  Json f3 = add({{"answerText", "请先登录"}});
  expected.back() = f3.dump();
  EXPECT_EQ(file_lines(), expected);
  EXPECT_EQ(f3["fail_code"], "login_required");
}

// The append must first end the torn line with a newline. Otherwise the new JSON would be glued to
// the fragment and become unreadable as well. The fragment stays in the file, but v2_records
// passes over it and lists the two whole records, newest first.
TEST_F(AddRecordTest, AppendsAfterATornLastLine) {
  write_history(record_line("a", "p", 1) + "\n{\"id\":\"torn");
  Json r = add({{"answerText", kGoodAnswer}});
  EXPECT_EQ(history_bytes(), record_line("a", "p", 1) + "\n{\"id\":\"torn\n" + r.dump() + "\n");
  Json list = ok("v2_records", {{"projectId", "p"}});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], r);
}

TEST_F(AddRecordTest, UnwritableHistoryIsReported) {
  std::string error;
  {
    // A record line is longer than 100 bytes, so writing it runs into the limit. The inner block
    // keeps the limit's lifetime to this one command.
    testing::FileSizeLimit limit(100);
    error = fails("v2_add_record", {{"question", "q"}, {"platform", "doubao"}, {"hit", true}, {"excerpt", ""},
                                    {"cited", Json::array()}, {"declaredCity", ""}, {"networkRegion", ""}});
  }
  EXPECT_EQ(error, "File too large");
}

}  // namespace
}  // namespace vantorel::store
