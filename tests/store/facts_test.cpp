/*
 * Checks how plain text is turned into facts, first by calling extract_facts directly and then
 * through the v2_import_text and v2_facts commands, which write and read facts.jsonl. The direct
 * tests reduce each candidate to kind, title and value and compare whole lists, so order counts as
 * much as content. The command tests either let an import create the file or put prepared bytes or
 * a folder in its place first, then look at the reply, the listing or the raw bytes.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <set>

#include "store/fact_extraction.h"
#include "store_fixture.h"

namespace vantorel::store {
namespace {

using testing::StoreTest;
using testing::read_text;
using testing::write_text;

struct Found {
  std::string kind, title, value;
  bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Found& f) { return os << f.kind << "/" << f.title << "/" << f.value; }

std::vector<Found> found_in(const std::string& text) {
  std::vector<Found> out;
  for (const FactCandidate& c : extract_facts(text)) out.push_back({c.kind, c.title, c.value});
  return out;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(FactExtraction, LinesAndLimits) {
  // The limits count characters, not bytes: 字 takes three bytes in UTF-8, so this line is 2 + 198
  // = 200 characters but 600 bytes. It starts with 认证, which yields an evidence fact in shorter
  // lines, so the empty result comes from the length.
  const std::string line200 = "认证" + repeat("字", 198);
  const std::string line201 = line200 + "字";
  // 2 + 158 = 160 characters in 6 + 158 = 164 bytes: a limit of 160 bytes would drop this value,
  // while the table expects it stored. One more letter is enough to lose it.
  const std::string value160 = "认证" + repeat("a", 158);
  const std::string value161 = value160 + "a";
  struct Case {
    const char* name;
    std::string text;
    std::vector<Found> facts;
  } cases[] = {
      {"price with full-width colon", "价格：199元/次", {{"price", "价格", "价格：199元/次"}}},
      {"price titled before the space", "套餐A 99元", {{"price", "套餐A", "套餐A 99元"}}},
      {"price with the yen signs", "月卡 ¥30\n年卡 ￥300", {{"price", "月卡", "月卡 ¥30"}, {"price", "年卡", "年卡 ￥300"}}},
      {"12-character title kept", "一二三四五六七八九十一二:5元", {{"price", "一二三四五六七八九十一二", "一二三四五六七八九十一二:5元"}}},
      {"13-character title is 价格", "一二三四五六七八九十一二三:5元", {{"price", "价格", "一二三四五六七八九十一二三:5元"}}},
      {"the earliest separator ends the title", "套餐 A：99元", {{"price", "套餐", "套餐 A：99元"}}},
      {"an empty title stays empty", ":5元", {{"price", "", ":5元"}}},
      {"price line gives nothing else", "规格：10元一件", {{"price", "规格", "规格：10元一件"}}},
      {"full-width digits are no price", "９９元", {}},
      {"currency without a digit goes on to the other rules", "认证费用若干元", {{"evidence", "认证", "认证费用若干元"}}},
      {"evidence and validity", "证书有效期至2025年",
       {{"evidence", "证书", "证书有效期至2025年"}, {"updated", "更新时间", "证书有效期至2025年"}}},
      {"list order wins over position", "资质认证齐全", {{"evidence", "认证", "资质认证齐全"}}},
      {"spec, evidence and updated from one line", "型号X1 专利产品 更新于三月",
       {{"spec", "型号", "型号X1 专利产品 更新于三月"}, {"evidence", "专利", "型号X1 专利产品 更新于三月"},
        {"updated", "更新时间", "型号X1 专利产品 更新于三月"}}},
      {"validity without 20", "有效期三年", {}},
      {"validity without a date mark", "有效期 2025", {}},
      {"validity with a slash", "有效期 2025/01", {{"updated", "更新时间", "有效期 2025/01"}}},
      {"updated", "最近更新：三月", {{"updated", "更新时间", "最近更新：三月"}}},
      {"lines are trimmed, ideographic space included", "\t\xE3\x80\x80 尺寸 30cm  \r\n",
       {{"spec", "尺寸", "尺寸 30cm"}}},
      {"lines of 161 to 200 characters give no facts", line200, {}},
      {"201 characters skipped", line201, {}},
      {"160-character value stored", value160, {{"evidence", "认证", value160}}},
      {"161-character value dropped", value161, {}},
      {"duplicates dropped", "材质：棉\n材质：棉\n 材质：棉 ", {{"spec", "材质", "材质：棉"}}},
      {"carriage returns alone do not end lines", "容量1L\r容量2L", {{"spec", "容量", "容量1L\r容量2L"}}},
      {"long carriage-return text is skipped", repeat("容量1L\r", 40), {}},
      {"a byte-order mark is not part of the title", "\xEF\xBB\xBF套餐B 88元\n备案号123",
       {{"price", "套餐B", "套餐B 88元"}, {"evidence", "备案", "备案号123"}}},
      {"nothing found", "你好\n\n世界", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(found_in(c.text), c.facts);
  }
}

TEST(FactExtraction, KeepsTheFirstSixty) {
  std::string text;
  // Each line is different, so dropping duplicates cannot shorten the list: 70 candidates go in
  // and the cap alone brings them down to 60.
  for (int i = 0; i < 70; ++i) text += "参数" + std::to_string(i) + "\n";
  auto facts = found_in(text);
  ASSERT_EQ(facts.size(), 60u);
  EXPECT_EQ(facts.front().value, "参数0");
  EXPECT_EQ(facts.back().value, "参数59");
}

class FactCommandsTest : public StoreTest {
 protected:
  std::filesystem::path facts_file() const { return env.data_dir() / "facts.jsonl"; }
};

TEST_F(FactCommandsTest, ImportAppendsAndCounts) {
  std::string project = ok("v2_current_project");
  // The first line gives a price, the second both evidence and updated, the third nothing: 1 + 2 +
  // 0 = 3. No project is passed; the facts are filed under the current one, read above.
  Json reply = ok("v2_import_text", {{"name", "品牌资料.txt"}, {"content", "价格：199元/次\n证书有效期至2025年\n你好"}});
  EXPECT_EQ(reply.dump(), R"({"count":3,"evidence":1,"file":"品牌资料.txt","price":1,"spec":0,"updated":1})");
  std::string bytes = read_text(facts_file());
  // The id is generated, so it is taken from the listing. Entry 0 is the price fact because all
  // three share one created_at and equal times keep file order. If the file had no line feed, npos
  // + 1 would wrap to 0 and the empty string would fail the comparison.
  EXPECT_EQ(bytes.substr(0, bytes.find('\n') + 1),
            R"({"id":")" + ok("v2_facts", {{"projectId", ""}})[0]["id"].get<std::string>() +
                R"(","project_id":")" + project +
                R"(","kind":"price","title":"价格","value":"价格：199元/次","source":"品牌资料.txt","created_at":1700000000000})"
                "\n");
  Json facts = ok("v2_facts", {{"projectId", project}});
  ASSERT_EQ(facts.size(), 3u);
  std::set<std::string> ids;
  for (const Json& f : facts) ids.insert(f["id"].get<std::string>());
  EXPECT_EQ(ids.size(), 3u) << "ids made in one millisecond stay unique";

  // The same text again is appended again; an empty result still creates no error.
  ok("v2_import_text", {{"name", "品牌资料.txt"}, {"content", "价格：199元/次"}});
  EXPECT_EQ(ok("v2_facts", {{"projectId", ""}}).size(), 4u);
  EXPECT_EQ(ok("v2_import_text", {{"name", "x"}, {"content", "你好"}}).dump(),
            R"({"count":0,"evidence":0,"file":"x","price":0,"spec":0,"updated":0})");
}

TEST_F(FactCommandsTest, EmptyImportCreatesTheFile) {
  ok("v2_import_text", {{"name", "a.txt"}, {"content", ""}});
  EXPECT_TRUE(std::filesystem::exists(facts_file()));
  EXPECT_EQ(read_text(facts_file()), "");
}

// The fragment has no line feed, so the import must write one before its own line; otherwise the
// new fact would be glued to the fragment and be unreadable along with it.
TEST_F(FactCommandsTest, AppendAfterATornLineStartsANewLine) {
  write_text(facts_file(), R"({"id":"x","project_id":"p","kind":"spec","ti)");
  ok("v2_import_text", {{"name", "a.txt"}, {"content", "型号A"}});
  std::string bytes = read_text(facts_file());
  EXPECT_NE(bytes.find("\"ti\n{\"id\""), std::string::npos) << bytes;
  EXPECT_EQ(ok("v2_facts", {{"projectId", ""}}).size(), 1u);
}

TEST_F(FactCommandsTest, ImportFailureIsTheSystemText) {
  std::filesystem::create_directories(facts_file());  // a folder where the file belongs
  EXPECT_EQ(fails("v2_import_text", {{"name", "a.txt"}, {"content", "型号A"}}), "Is a directory");
  // The folder is still in the way, yet the error names the argument: a missing argument is
  // reported ahead of the file error.
  EXPECT_NE(fails("v2_import_text", {{"name", "a.txt"}}).find("invalid args `content`"), std::string::npos);
}

TEST_F(FactCommandsTest, ListingFiltersOrdersAndSkips) {
  auto line = [](const std::string& id, const std::string& project, long long at) {
    return R"({"id":")" + id + R"(","project_id":")" + project + R"(","kind":"spec","title":"t","value":"v","created_at":)" +
           std::to_string(at) + "}";
  };
  write_text(facts_file(), line("a", "p1", 5) + "\n" + "\xff bad\n" + line("b", "p2", 9) + "\r\n" +
                               R"({"id":"c","project_id":"p1","kind":"spec","title":"t","value":"v"})" + "\n" +  // no created_at
                               "  \n" + line("d", "p1", 5) + "\n" + line("e", "p1", 7));
  auto ids = [&](const std::string& project) {
    std::vector<std::string> out;
    for (const Json& f : ok("v2_facts", {{"projectId", project}})) out.push_back(f["id"]);
    return out;
  };
  // Times 9, 7, 5, 5: newest first, with a before d because ties keep file order. The invalid
  // UTF-8 line, the blank line and c are skipped, while the carriage return after b and the
  // missing line feed after e do no harm.
  EXPECT_EQ(ids(""), (std::vector<std::string>{"b", "e", "a", "d"}));
  EXPECT_EQ(ids("p1"), (std::vector<std::string>{"e", "a", "d"}));
  EXPECT_EQ(ok("v2_facts", {{"projectId", "p2"}})[0].dump(),
            R"({"id":"b","project_id":"p2","kind":"spec","title":"t","value":"v","source":"","created_at":9})");
}

TEST_F(FactCommandsTest, ListingKeepsTheNewestFiveHundred) {
  std::string bytes;
  // Written oldest first, with created_at equal to the number in the id. The limit must apply
  // after sorting: cutting at the first 500 lines of the file would keep f0 to f499 instead of
  // f599 down to f100.
  for (int i = 0; i < 600; ++i)
    bytes += R"({"id":"f)" + std::to_string(i) + R"(","project_id":"p","kind":"spec","title":"t","value":"v","created_at":)" +
             std::to_string(i) + "}\n";
  write_text(facts_file(), bytes);
  Json facts = ok("v2_facts", {{"projectId", "p"}});
  ASSERT_EQ(facts.size(), 500u);
  EXPECT_EQ(facts.front()["id"], "f599");
  EXPECT_EQ(facts.back()["id"], "f100");
}

}  // namespace
}  // namespace vantorel::store
