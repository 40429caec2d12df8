#include <random>

#include "store/csv_export.h"
#include "store/record.h"
#include "store/history_store.h"
#include "store/record_stats.h"
#include "store_fixture.h"

namespace vantorel::store {
namespace {

using testing::read_text;
using testing::StoreTest;
using testing::write_text;

std::string record_with(const std::string& platform, bool hit, std::int64_t at, bool mismatch = false,
                        const std::string& project = "p") {
  Record r;
  r.id = "r" + std::to_string(at);
  r.project_id = project;
  r.question = "q";
  r.platform = platform;
  r.hit = hit;
  r.region_mismatch = mismatch;
  r.captured_at = at;
  return record_to_json(r) + "\n";
}

TEST(HitRate, WholePercentFromTheQuotient) {
  struct Case {
    std::size_t hit, total;
    double rate;
  } cases[] = {
      {0, 0, 0}, {1, 3, 33}, {2, 3, 67}, {1, 8, 13}, {1, 200, 1}, {23, 40, 57}, {29, 200, 14}, {3, 3, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.hit) + "/" + std::to_string(c.total));
    EXPECT_EQ(hit_rate(c.hit, c.total), c.rate);
  }
}

TEST(CsvField, QuotingAndNeutralising) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"  spaces around  ", "  spaces around  "},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"carriage\rreturn", "\"carriage\rreturn\""},
      {"tab\tinside", "tab\tinside"},
      {"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"},
      {"+1", "'+1"},
      {"-2", "'-2"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tlead", "'\tlead"},
      {"\rlead", "\"'\rlead\""},
      {"=a,b", "\"'=a,b\""},
      {"中文，全角逗号", "中文，全角逗号"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(csv_escape_field(c.in), c.out);
  }
}

class ReportTest : public StoreTest {};

TEST_F(ReportTest, StatsCountAndGroupByPlatform) {
  write_history(record_with("deepseek", true, 1) + record_with("DeepSeek", false, 2, true) +
                record_with("deepseek", false, 3) + record_with("", true, 4) + "not json\n" +
                record_with("kimi", true, 5, true, "other") + record_with("deepseek", false, 6));
  Json all = ok("v2_stats", {{"projectId", ""}});
  EXPECT_EQ(all.dump(),
            R"({"hit":3,"mismatch":2,"platforms":[{"hit":1,"platform":"","total":1},{"hit":0,"platform":"DeepSeek","total":1},)"
            R"({"hit":1,"platform":"deepseek","total":3},{"hit":1,"platform":"kimi","total":1}],"rate":50.0,"total":6})");
  Json one = ok("v2_stats", {{"projectId", "other"}});
  EXPECT_EQ(one.dump(), R"({"hit":1,"mismatch":1,"platforms":[{"hit":1,"platform":"kimi","total":1}],"rate":100.0,"total":1})");
  std::filesystem::remove(history());
  EXPECT_EQ(ok("v2_stats", {{"projectId", ""}}).dump(), R"({"hit":0,"mismatch":0,"platforms":[],"rate":0.0,"total":0})");
}

TEST_F(ReportTest, ExportWritesTheGoldenBytesToTheDesktop) {
  Record a;
  a.id = "a";
  a.project_id = "p";
  a.question = "成都哪家火锅好吃,求推荐";
  a.platform = "doubao";
  a.hit = true;
  a.excerpt = "他说\"好\"\n第二行";
  a.cited = {"https://a.example/1", "https://b.example/2"};
  a.declared_city = "成都";
  a.network_region = "=cmd";
  a.region_mismatch = true;
  a.captured_at = 1700000001999;
  Record b;
  b.id = "b";
  b.project_id = "p";
  b.question = "只有\r回车";
  b.platform = "a,b";
  b.captured_at = -1500;
  write_history(record_to_json(b) + "\n" + record_to_json(a) + "\n");

  std::string path = ok("v2_export_csv", {{"projectId", "p"}});
  EXPECT_EQ(path, (env.home() / "Desktop" / "LXR采集记录_1700000000000.csv").string());
  EXPECT_EQ(read_text(path),
            "\xEF\xBB\xBF"
            "采集时间,问题,平台,是否提到,回答摘要,引用链接,声明城市,网络出口,位置不一致\n"
            "1700000001,\"成都哪家火锅好吃,求推荐\",doubao,是,\"他说\"\"好\"\"\n第二行\","
            "https://a.example/1 | https://b.example/2,成都,'=cmd,是\n"
            "-1,\"只有\r回车\",\"a,b\",否,,,,,否\n");

  // No records: the mark and the header only.
  set_clock(1700000005000);
  path = ok("v2_export_csv", {{"projectId", "nobody"}});
  EXPECT_EQ(read_text(path), "\xEF\xBB\xBF" + std::string(kCsvHeader));
}

// The export reads only the fields it shows, on several threads: row for row it is what the line
// writer makes of each listed record, over records of every shape (object and array form, missing
// fields, texts that need quoting or neutralising, equal times) and more than one batch of lines.
TEST_F(ReportTest, ExportOfManyRecordsIsTheLineWriterRowForRow) {
  std::mt19937 rng(7);
  const std::string pieces[] = {"", "a", ",", "\"", "\n", "\r", "=", "+", "-", "@", "\t", "成都", " | ", "'", "x y"};
  auto text = [&] {
    std::string t;
    for (int n = static_cast<int>(rng() % 4); n > 0; --n) t += pieces[rng() % std::size(pieces)];
    return t;
  };
  const std::string answer(3000, 'z');
  std::string bytes;
  for (int i = 0; i < 40000; ++i) {
    Record r;
    r.id = "r" + std::to_string(i);
    r.project_id = rng() % 3 ? "p" : "q";
    r.question = text();
    r.platform = text();
    r.hit = rng() % 2;
    r.excerpt = text();
    for (int n = static_cast<int>(rng() % 3); n > 0; --n) r.cited.push_back(text());
    r.declared_city = text();
    r.network_region = text();
    r.region_mismatch = rng() % 2;
    r.captured_at = static_cast<std::int64_t>(rng() % 100000) - 20000;
    r.answer_text = i % 4 ? answer : "";
    if (i % 5 == 0) {
      // The array form with the trailing values left off.
      bytes += Json::array({r.id, r.project_id, r.question, r.platform, r.hit, r.excerpt, r.cited}).dump();
      bytes += i % 10 ? "\n" : "\r\n";
      continue;
    }
    bytes += record_to_json(r) + "\n";
    if (i % 997 == 0) bytes += "not a record\n\n";
  }
  write_history(bytes);
  for (const std::string project : {"", "p"}) {
    SCOPED_TRACE(project);
    std::string expected = "\xEF\xBB\xBF" + std::string(kCsvHeader);
    for (const Record& r : load_records(project, kReportWindow)) expected += csv_record_line(r);
    std::string path = ok("v2_export_csv", {{"projectId", project}});
    EXPECT_EQ(read_text(path), expected);
    std::filesystem::remove(path);
  }
}

TEST_F(ReportTest, ExportFollowsTheUserDirsDesktop) {
  write_text(env.config_home() / "user-dirs.dirs", "# comment\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\n");
  std::string path = ok("v2_export_csv", {{"projectId", ""}});
  EXPECT_EQ(path, (env.home() / "桌面" / "LXR采集记录_1700000000000.csv").string());
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  write_text(env.config_home() / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"" + (env.root() / "abs").string() + "\"\n");
  EXPECT_EQ(ok("v2_export_csv", {{"projectId", ""}}), (env.root() / "abs" / "LXR采集记录_1700000000000.csv").string());
}

TEST_F(ReportTest, FailedExportIsAnError) {
  write_history(record_with("doubao", true, 1));
  // The desktop cannot be made: a file stands where it belongs.
  write_text(env.home() / "Desktop", "");
  EXPECT_EQ(fails("v2_export_csv", {{"projectId", ""}}), "Not a directory");
  std::filesystem::remove(env.home() / "Desktop");
  // The disk fills up while writing: an error, and no partial file left behind.
  {
    testing::FileSizeLimit limit(100);
    EXPECT_EQ(fails("v2_export_csv", {{"projectId", ""}}), "File too large");
  }
  EXPECT_TRUE(std::filesystem::is_empty(env.home() / "Desktop"));
}

TEST_F(ReportTest, ExportKeepsTheNewestHundredThousand) {
  std::string bytes;
  for (int i = 0; i < 100005; ++i) bytes += record_with("p", false, 1000 * i);
  write_history(bytes);
  std::string csv = read_text(ok("v2_export_csv", {{"projectId", ""}}).get<std::string>());
  std::size_t lines = std::count(csv.begin(), csv.end(), '\n');
  EXPECT_EQ(lines, 100001u);
  EXPECT_EQ(csv.substr(csv.find('\n') + 1, 7), "100004,");
  EXPECT_NE(csv.find("\n5,"), std::string::npos);
  EXPECT_EQ(csv.find("\n4,"), std::string::npos);
  EXPECT_EQ(ok("v2_stats", {{"projectId", ""}})["total"], 100000);
}

}  // namespace
}  // namespace vantorel::store
