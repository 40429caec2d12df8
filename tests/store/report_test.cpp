/*
 * Checks the reports made from the history: hit rates, CSV quoting, platform statistics and the
 * export to the desktop folder. Most tests write a history file, run a command and compare its
 * reply or the bytes of the exported file. The bulk tests build their expectation from
 * csv_record_line, so the export is held against the plain row-by-row path. Two tests put exports
 * under pressure, one with a second thread and one with a forked process that keeps changing the
 * history. Expected file names rely on the clock standing at 1700000000000 until a test sets it.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>
#include <thread>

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

// Returns a whole line with its line feed, so calls can be joined into a file. The id comes from
// the time: two records with the same time share an id.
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

// The quotient is formed first, then multiplied by 100 and rounded. 23/40 as a double is slightly
// below 0.575, so it gives 57, where 2300/40 = 57.5 would round to 58; 29/200 gives 14 for the
// same reason. 1/8 is exact, and 12.5 rounds up to 13. A total of 0 gives 0 instead of a division
// by zero.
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

// Two steps in a fixed order: a field starting with =, +, -, @, tab or carriage return gets an
// apostrophe, so that a spreadsheet does not take it for a formula. Then a field with a comma,
// quote, carriage return or line feed is wrapped in quotes, its own quotes doubled. The apostrophe
// therefore lands inside the quotes, as in "'=a,b". A tab or a full-width comma alone needs no
// quotes.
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

// Platforms are grouped by exact text and sorted by bytes, so the empty name comes first and
// DeepSeek stays apart from deepseek. The line that is not JSON is not counted: 3 hits of 6
// records give 50.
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
  // A missing history is an empty report, not an error.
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
  // Times are in milliseconds and the export shows whole seconds: the 999 is dropped, giving
  // 1700000001.
  a.captured_at = 1700000001999;
  Record b;
  b.id = "b";
  b.project_id = "p";
  b.question = "只有\r回车";
  b.platform = "a,b";
  // Division cuts towards zero, so -1500 becomes -1; rounding down would give -2.
  b.captured_at = -1500;
  // The older record is written first, so the expected rows also show that the export puts the
  // newest first.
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
  // The clock has moved on by five seconds, so this export gets a plain name of its own.
  path = ok("v2_export_csv", {{"projectId", "nobody"}});
  EXPECT_EQ(read_text(path), "\xEF\xBB\xBF" + std::string(kCsvHeader));
}

// The export reads only the fields it shows, on several threads: row for row it is what the line
// writer makes of each listed record, over records of every shape (object and array form, missing
// fields, texts that need quoting or neutralising, equal times) and more than one batch of lines.
TEST_F(ReportTest, ExportOfManyRecordsIsTheLineWriterRowForRow) {
  // A fixed seed with plain remainders gives the same records on every platform; the standard
  // library's distributions may differ between implementations.
  std::mt19937 rng(7);
  const std::string pieces[] = {"", "a", ",", "\"", "\n", "\r", "=", "+", "-", "@", "\t", "成都", " | ", "'", "x y"};
  auto text = [&] {
    std::string t;
    for (int n = static_cast<int>(rng() % 4); n > 0; --n) t += pieces[rng() % std::size(pieces)];
    return t;
  };
  // Makes the file large through a field the export does not show, so the lines fill more than one
  // batch.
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
    // 40000 draws from 100000 values must be expected to repeat, which tests the order of equal
    // times. The cast comes before the subtraction, so times down to -20000 stay negative instead
    // of wrapping.
    r.captured_at = static_cast<std::int64_t>(rng() % 100000) - 20000;
    r.answer_text = i % 4 ? answer : "";
    if (i % 5 == 0) {
      // The array form with the trailing values left off.
      bytes += Json::array({r.id, r.project_id, r.question, r.platform, r.hit, r.excerpt, r.cited}).dump();
      bytes += i % 10 ? "\n" : "\r\n";
      continue;
    }
    bytes += record_to_json(r) + "\n";
    // Both paths have to skip the unreadable line and the blank one; a row for either would shift
    // the comparison.
    if (i % 997 == 0) bytes += "not a record\n\n";
  }
  write_history(bytes);
  for (const std::string project : {"", "p"}) {
    SCOPED_TRACE(project);
    std::string expected = "\xEF\xBB\xBF" + std::string(kCsvHeader);
    // load_records gives the listing order under the same limit as the export, so the rows can be
    // compared without sorting.
    for (const Record& r : load_records(project, kReportWindow)) expected += csv_record_line(r);
    std::string path = ok("v2_export_csv", {{"projectId", project}});
    EXPECT_EQ(read_text(path), expected);
    std::filesystem::remove(path);
  }
}

// Exports in one millisecond (the clock stands still here), on two threads at once: each one that
// reports success has a file of its own, the first under the plain name, and a file already there
// is never replaced.
TEST_F(ReportTest, ExportsInOneMillisecondKeepAFileEach) {
  // Both times are under one second and show as 0, so the platform tells the rows apart.
  write_history(record_with("doubao", true, 1) + record_with("kimi", false, 2));
  const std::string expected = "\xEF\xBB\xBF" + std::string(kCsvHeader) + "0,q,kimi,否,,,,,否\n0,q,doubao,是,,,,,否\n";
  const std::filesystem::path desktop = env.home() / "Desktop";
  // Takes a number in the middle of the sequence, which the exports have to step over.
  write_text(desktop / "LXR采集记录_1700000000000-5.csv", "the user's own");
  constexpr int kPerThread = 150;
  // One slot per thread, so neither needs a lock; they are read only after the join.
  std::vector<std::string> paths[2], errors[2];
  auto run = [&](int t) {
    for (int i = 0; i < kPerThread; ++i) {
      CsvExport e = export_records_csv("", desktop);
      if (e.error.empty()) paths[t].push_back(e.path.string());
      else errors[t].push_back(e.error);
    }
  };
  std::thread other(run, 1);
  run(0);
  other.join();
  std::set<std::string> distinct;
  for (int t = 0; t < 2; ++t) {
    EXPECT_EQ(errors[t], std::vector<std::string>{});
    for (const std::string& path : paths[t]) {
      EXPECT_EQ(read_text(path), expected) << path;
      distinct.insert(path);
    }
  }
  // 300 different paths from 300 exports: no two calls were given the same file.
  EXPECT_EQ(distinct.size(), 2u * kPerThread);
  EXPECT_EQ(distinct.count((desktop / "LXR采集记录_1700000000000.csv").string()), 1u);
  EXPECT_EQ(distinct.count((desktop / "LXR采集记录_1700000000000-2.csv").string()), 1u);
  EXPECT_EQ(distinct.count((desktop / "LXR采集记录_1700000000000-5.csv").string()), 0u);
  EXPECT_EQ(read_text(desktop / "LXR采集记录_1700000000000-5.csv"), "the user's own");
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(desktop)) {
    EXPECT_TRUE(is_export_name(entry.path().filename().string())) << entry.path();
    ++files;
  }
  // The exports and the planted file, nothing else: a leftover temporary file would raise the
  // count.
  EXPECT_EQ(files, 2u * kPerThread + 1);
}

// Another process adds a record every millisecond or so and now and then rewrites the file: every
// export completes, and holds exactly the records of the file as it stood at one moment (the first
// records in file order, here newest last), never a mix; every listing answers.
TEST_F(ReportTest, ExportsCompleteWhileAnotherProcessAppendsAndRewrites) {
  constexpr int kSeed = 20000;
  const std::string answer(2000, 'a');
  // The time rises with i, so the listing order is the file order reversed. The comparison at the
  // end depends on that.
  auto make = [&](int i) {
    Record r;
    r.id = "r" + std::to_string(i);
    r.project_id = "p";
    r.question = "问题 " + std::to_string(i);
    r.platform = i % 2 ? "kimi" : "doubao";
    r.hit = i % 3 == 0;
    r.captured_at = 1000 * (i + 1);
    r.answer_text = answer;
    return r;
  };
  std::string bytes;
  for (int i = 0; i < kSeed; ++i) bytes += record_to_json(make(i)) + "\n";
  write_history(bytes);
  pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  // The child must leave through _exit or be killed; returning from here would run the rest of the
  // tests a second time.
  if (writer == 0) {
    HistoryStore theirs;  // another copy of the program, with its own index
    for (int i = kSeed;; ++i) {
      Record r = make(i);
      if (theirs.append(r)) ::_exit(1);
      // Every 25th record triggers a rewrite that marks a record ten places back, already in the
      // file. The export has no column for uploaded, so rewrites leave the expected rows
      // unchanged.
      if (i % 25 == 0 && theirs.mark_uploaded({"r" + std::to_string(i - 10)}).error) ::_exit(2);
      ::usleep(1000);
    }
  }
  // An assertion that fails returns from the test at once; the destructor still stops the endless
  // writer and collects it.
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } stop{writer};
  std::vector<std::string> exported;
  for (int e = 0; e < 8; ++e) {
    auto reply = app.dispatcher().call("v2_export_csv", {{"projectId", "p"}});
    ASSERT_TRUE(reply.ok) << reply.error;
    exported.push_back(read_text(reply.value().get<std::string>()));
    // The listing, too, answers from the file as it was when it looked, never with nothing.
    EXPECT_EQ(ok("v2_records", {{"projectId", "p"}, {"limit", 5}}).size(), 5u);
  }
  int status = 0;
  // WNOHANG returns 0 while the child still runs. If it has stopped, status tells why: 1 for a
  // failed append, 2 for a failed rewrite.
  EXPECT_EQ(::waitpid(writer, &status, WNOHANG), 0) << "the other process stopped on an error: " << WEXITSTATUS(status);

  // The records of the file now, in file order; each export holds the first of them.
  std::vector<std::string> rows;
  std::string now = history_bytes();
  // The writer is still at work, so text after the last line feed may be half a line and is left
  // out.
  for (std::size_t pos = 0, lf; (lf = now.find('\n', pos)) != std::string::npos; pos = lf + 1) {
    auto r = record_from_json(std::string_view(now).substr(pos, lf - pos));
    ASSERT_TRUE(r) << "line at " << pos;
    rows.push_back(csv_record_line(*r));
  }
  const std::string head = "\xEF\xBB\xBF" + std::string(kCsvHeader);
  std::set<std::size_t> counts;
  for (const std::string& csv : exported) {
    ASSERT_EQ(csv.substr(0, head.size()), head);
    // The questions contain no line breaks, so the line feeds after the header count the records.
    std::size_t n = std::count(csv.begin() + head.size(), csv.end(), '\n');
    ASSERT_GE(n, static_cast<std::size_t>(kSeed));
    ASSERT_LE(n, rows.size());
    std::string expected = head;
    // Walks from n - 1 down to 0; the test comes before the decrement, so the unsigned index ends
    // the loop correctly.
    for (std::size_t i = n; i-- > 0;) expected += rows[i];
    // A plain comparison, because EXPECT_EQ would print both files in full on a mismatch.
    EXPECT_TRUE(csv == expected) << "export of " << n << " records is not the file's first " << n;
    counts.insert(n);
  }
  EXPECT_GT(counts.size(), 1u) << "the other process added nothing between the exports";
}

// The setting is read for each export: the second call follows the changed file. $HOME is
// expanded, and an absolute path is used as it stands.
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
    // The mark and the header alone take 3 + 108 = 111 bytes, so not even they fit. The limit ends
    // with the block, before the folder is inspected.
    testing::FileSizeLimit limit(100);
    EXPECT_EQ(fails("v2_export_csv", {{"projectId", ""}}), "File too large");
  }
  EXPECT_TRUE(std::filesystem::is_empty(env.home() / "Desktop"));
}

// The time in seconds equals i, from 0 to 100004. The newest 100000 are therefore 100004 down to
// 5, and 4 is the first to be left out.
TEST_F(ReportTest, ExportKeepsTheNewestHundredThousand) {
  std::string bytes;
  for (int i = 0; i < 100005; ++i) bytes += record_with("p", false, 1000 * i);
  write_history(bytes);
  std::string csv = read_text(ok("v2_export_csv", {{"projectId", ""}}).get<std::string>());
  std::size_t lines = std::count(csv.begin(), csv.end(), '\n');
  // 100000 records and the header line.
  EXPECT_EQ(lines, 100001u);
  EXPECT_EQ(csv.substr(csv.find('\n') + 1, 7), "100004,");
  EXPECT_NE(csv.find("\n5,"), std::string::npos);
  EXPECT_EQ(csv.find("\n4,"), std::string::npos);
  // The statistics look at the same newest 100000 records, not at all 100005.
  EXPECT_EQ(ok("v2_stats", {{"projectId", ""}})["total"], 100000);
}

}  // namespace
}  // namespace vantorel::store
