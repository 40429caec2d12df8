#include <atomic>
#include <functional>
#include <fstream>

#include "store/history_store.h"
#include "store/record.h"
#include "store_fixture.h"

namespace vantorel::store {
namespace {

using testing::StoreTest;
using testing::record_line;
using testing::write_text;

std::vector<std::string> ids_of(const Json& records) {
  std::vector<std::string> out;
  for (const Json& r : records) out.push_back(r["id"]);
  return out;
}

using Ids = std::vector<std::string>;

class RecordsTest : public StoreTest {};

TEST_F(RecordsTest, ListingOrderFiltersAndLimits) {
  write_history(record_line("a", "p1", 5) + "\n" +           //
                record_line("b", "p1", 9) + "\n" +           //
                "\xff\xfe not UTF-8\n" +                     // skipped
                record_line("c", "p2", 5) + "\n" +           // same time as a, later in the file
                "\n   \t\n\xE3\x80\x80\n" +                  // blank lines (one of Unicode white space)
                "{\"id\":\"broken\"}\n" +                    // no required keys
                record_line("d", "p1", 3) + "\n" +           //
                record_line("e", "p2", 7) + "\r\n" +         // carriage return before the line feed
                record_line("f", "p1", 4));                  // last line without a line feed
  struct Case {
    const char* name;
    Json args;
    Ids ids;
  } cases[] = {
      {"every project, default limit", {{"projectId", ""}}, {"b", "e", "a", "c", "f", "d"}},
      {"limit null is the default", {{"projectId", ""}, {"limit", nullptr}}, {"b", "e", "a", "c", "f", "d"}},
      {"limit 2", {{"projectId", ""}, {"limit", 2}}, {"b", "e"}},
      {"limit 0", {{"projectId", ""}, {"limit", 0}}, {}},
      {"one project", {{"projectId", "p2"}}, {"e", "c"}},
      {"project ids match exactly", {{"projectId", "P1"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids_of(ok("v2_records", c.args)), c.ids);
  }
  EXPECT_EQ(fails("v2_records", {{"projectId", ""}, {"limit", -1}}),
            "invalid args `limit` for command `v2_records`: invalid value: integer `-1`, expected usize");
  EXPECT_NE(fails("v2_records", {{"projectId", ""}, {"limit", 2.5}}).find("invalid args `limit`"), std::string::npos);
  EXPECT_NE(fails("v2_records", Json::object()).find("missing required key projectId"), std::string::npos);
}

// Rendering goes through the listing in batches of lines rendered on several threads: the output
// follows the listing's order, line for line, across batch and thread borders.
TEST_F(RecordsTest, RenderingFollowsTheListingInBatches) {
  std::string bytes;
  // Answers long enough that a batch is split over threads.
  const std::string answer(4000, 'x');
  for (int i = 0; i < 70000; ++i) {
    Record r;
    r.id = "r" + std::to_string(i);
    r.project_id = i % 3 ? "p" : "q";
    r.captured_at = (i * 7919) % 5000;
    if (i % 2) r.answer_text = answer;
    bytes += record_to_json(r) + "\n";
  }
  write_history(bytes);
  for (std::size_t limit : {std::size_t{0}, std::size_t{5}, std::size_t{40000}, std::size_t{100000}}) {
    SCOPED_TRACE(limit);
    std::string rendered;
    std::size_t batches = 0;
    HistoryStore::instance().render_lines(
        "p", limit,
        [](const char* line, std::size_t size, std::string& out) {
          auto r = record_from_json(std::string_view(line, size));
          if (!r) return false;
          out += r->id + "\n";
          return true;
        },
        [&](std::string_view text) {
          rendered += text;
          ++batches;
        });
    std::string listed;
    for (const Record& r : load_records("p", limit)) listed += r.id + "\n";
    EXPECT_EQ(rendered, listed);
    EXPECT_EQ(std::count(rendered.begin(), rendered.end(), '\n'), std::min<std::size_t>(limit, 46666));
    if (limit == 100000) {
      EXPECT_GT(batches, 1u);
    }
  }

  // Another program appends while the lines are rendered: the pass renders the file as it was
  // when it began, whole, and the next pass renders it with the new record.
  std::string before;
  for (const Record& r : load_records("p", 100000)) before += r.id + "\n";
  std::string rendered;
  std::atomic<bool> changed{false};  // render runs on several threads
  std::function<void()> change = [&] { std::ofstream(history(), std::ios::app) << record_line("late", "p", 9999) << "\n"; };
  auto render = [&](const char* line, std::size_t size, std::string& out) {
    if (!changed.exchange(true)) change();
    auto r = record_from_json(std::string_view(line, size));
    if (r) out += r->id + "\n";
    return r.has_value();
  };
  auto sink = [&](std::string_view text) { rendered += text; };
  EXPECT_TRUE(HistoryStore::instance().render_lines("p", 100000, render, sink));
  EXPECT_EQ(rendered, before);
  rendered.clear();
  EXPECT_TRUE(HistoryStore::instance().render_lines("p", 100000, render, sink));
  EXPECT_TRUE(rendered.starts_with("late\n"));
  EXPECT_EQ(std::count(rendered.begin(), rendered.end(), '\n'), 46667);

  // Cut back in place while the lines are rendered (no writer of ours does that): the caller hears
  // of it, and the next pass renders the file as it is then.
  rendered.clear();
  changed = false;
  const auto half = std::filesystem::file_size(history()) / 2;
  change = [&] { std::filesystem::resize_file(history(), half); };
  EXPECT_FALSE(HistoryStore::instance().render_lines("p", 100000, render, sink));
  rendered.clear();
  EXPECT_TRUE(HistoryStore::instance().render_lines("p", 100000, render, sink));
  std::string now;
  for (const Record& r : load_records("p", 100000)) now += r.id + "\n";
  EXPECT_EQ(rendered, now);
  EXPECT_LT(std::count(rendered.begin(), rendered.end(), '\n'), 46667 / 2 + 1000);
}

TEST_F(RecordsTest, RepliesCarryWholeRecordsInDeclaredOrder) {
  write_history(R"({"ok":false,"captured_at":7,"note":"dropped","hit":true,"platform":"kimi","question":"问","project_id":"p","id":"x"})"
                "\n");
  Json list = ok("v2_records", {{"projectId", "p"}});
  ASSERT_EQ(list.size(), 1u);
  auto expected = record_from_json(R"(["x","p","问","kimi",true,"",[],"","",false,7])");
  expected->ok = false;
  EXPECT_EQ(list[0].dump(), record_to_json(*expected));
}

TEST_F(RecordsTest, MissingHistoryFile) {
  EXPECT_EQ(ok("v2_records", {{"projectId", ""}}), Json::array());
  EXPECT_EQ(ok("v2_pending_uploads", {{"projectId", ""}}), Json::array());
  EXPECT_EQ(raw_reply("v2_upload_stats", {{"projectId", ""}}), R"({"pending":0,"total":0,"uploaded":0})");
  EXPECT_EQ(ok("v2_unit_check", {{"question", "q"}, {"platform", "doubao"}}), 0);
  EXPECT_EQ(ok("v2_mark_uploaded", {{"ids", Json::array()}}), 0);
  EXPECT_EQ(fails("v2_mark_uploaded", {{"ids", {"a"}}}), "No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(history()));
}

TEST_F(RecordsTest, HistoryThatCannotBeReadIsNeverRewritten) {
  // A history.jsonl that opens but cannot be read (here a folder of that name): listings find
  // nothing, while a rewrite reports the read error instead of writing what little it read.
  std::filesystem::create_directories(history());
  EXPECT_EQ(ok("v2_records", {{"projectId", ""}}), Json::array());
  EXPECT_EQ(raw_reply("v2_upload_stats", {{"projectId", ""}}), R"({"pending":0,"total":0,"uploaded":0})");
  EXPECT_EQ(fails("v2_mark_uploaded", {{"ids", {"a"}}}), "Is a directory");
  EXPECT_TRUE(std::filesystem::is_directory(history()));
}

TEST_F(RecordsTest, UploadBookkeeping) {
  // Three successful records, one failed, one uploaded, and a record of another project.
  write_history(record_line("s1", "p", 1) + "\n" + record_line("s2", "p", 2) + "\n" + record_line("s3", "p", 3) +
                "\n" + record_line("f1", "p", 4, false) + "\n" + record_line("u1", "p", 5, true, true) + "\n" +
                record_line("o1", "other", 6) + "\n");
  // Only records that can still be uploaded are pending: the failed one never will be.
  EXPECT_EQ(raw_reply("v2_upload_stats", {{"projectId", "p"}}), R"({"pending":3,"total":5,"uploaded":1})");
  EXPECT_EQ(raw_reply("v2_upload_stats", {{"projectId", ""}}), R"({"pending":4,"total":6,"uploaded":1})");
  EXPECT_EQ(ids_of(ok("v2_pending_uploads", {{"projectId", "p"}})), (Ids{"s3", "s2", "s1"}));
  EXPECT_EQ(ids_of(ok("v2_pending_uploads", {{"projectId", "p"}, {"limit", 2}})), (Ids{"s3", "s2"}));
  EXPECT_EQ(ids_of(ok("v2_pending_uploads", {{"projectId", ""}})), (Ids{"o1", "s3", "s2", "s1"}));

  EXPECT_EQ(ok("v2_mark_uploaded", {{"ids", {"s3", "s1", "f1", "u1", "nope"}}}), 3);
  EXPECT_EQ(raw_reply("v2_upload_stats", {{"projectId", "p"}}), R"({"pending":1,"total":5,"uploaded":4})");
  EXPECT_EQ(ids_of(ok("v2_pending_uploads", {{"projectId", "p"}})), (Ids{"s2"}));
}

TEST_F(RecordsTest, MarkUploadedRewritesLineByLine) {
  const std::string unknown_key =
      R"({"id":"k","project_id":"p","question":"q","platform":"d","hit":false,"captured_at":2,"extra":[1]})";
  const std::string torn = R"({"id":"t","project_id":"p","quest)";
  write_history(record_line("dup", "p", 1) + "\n" +        //
                "\n  \n" +                                  // blank lines disappear
                "not json at all\r\n" +                     // kept as it is, carriage return included
                "\xc3\x28 invalid UTF-8 \"id\":\"dup\"\n" +  // kept as it is, never blocks the others
                unknown_key + "\n" +                        // rewritten without the unknown key
                record_line("up", "p", 3, true, true) + "\n" +  //
                record_line("dup", "p", 4) + "\n" +         // the same id twice: both marked
                torn);                                      // a torn last line gets its line feed
  EXPECT_EQ(ok("v2_mark_uploaded", {{"ids", {"dup", "up"}}}), 2);
  auto k = record_from_json(unknown_key);
  EXPECT_EQ(history_bytes(), record_line("dup", "p", 1, true, true) + "\n" +  //
                                 "not json at all\r\n" +                     //
                                 "\xc3\x28 invalid UTF-8 \"id\":\"dup\"\n" +  //
                                 record_to_json(*k) + "\n" +                 //
                                 record_line("up", "p", 3, true, true) + "\n" +  //
                                 record_line("dup", "p", 4, true, true) + "\n" + torn + "\n");

  // Marking what is already marked counts nothing and leaves the bytes as they are.
  std::string before = history_bytes();
  EXPECT_EQ(ok("v2_mark_uploaded", {{"ids", {"dup"}}}), 0);
  EXPECT_EQ(history_bytes(), before);
}

TEST_F(RecordsTest, MarkUploadedWithoutMatchStillNormalisesTheFile) {
  write_history("\n" + record_line("a", "p", 1) + "   \n" + record_line("b", "p", 2) + "\n\n");
  EXPECT_EQ(ok("v2_mark_uploaded", {{"ids", {"zzz"}}}), 0);
  EXPECT_EQ(history_bytes(), record_line("a", "p", 1) + "\n" + record_line("b", "p", 2) + "\n");
}

TEST_F(RecordsTest, FailedRewriteIsReportedAndLeavesTheFile) {
  std::string bytes;
  for (int i = 0; i < 20; ++i) bytes += record_line("r" + std::to_string(i), "p", i) + "\n";
  write_history(bytes);
  std::string error;
  {
    testing::FileSizeLimit limit(bytes.size() / 2);  // the new file cannot be written whole
    error = fails("v2_mark_uploaded", {{"ids", {"r0"}}});
  }
  EXPECT_EQ(error, "File too large");
  EXPECT_EQ(history_bytes(), bytes);
  EXPECT_EQ(raw_reply("v2_upload_stats", {{"projectId", "p"}}), R"({"pending":20,"total":20,"uploaded":0})");
  EXPECT_EQ(ok("v2_mark_uploaded", {{"ids", {"r0"}}}), 1);
}

TEST_F(RecordsTest, UnitCheckCountsSuccessfulSamplesOfTheCurrentProject) {
  write_text(projects(), R"({"projects":[{"id":"p","name":"甲"}],"current_id":"p"})");
  write_history(record_line("1", "p", 1, true, false, "问题", "doubao") + "\n" +
                record_line("2", "p", 2, true, true, "问题", "doubao") + "\n" +    // uploaded still counts
                record_line("3", "p", 3, false, false, "问题", "doubao") + "\n" +  // failed: no
                record_line("4", "p", 4, true, false, "问题 ", "doubao") + "\n" +  // other question text
                record_line("5", "p", 5, true, false, "问题", "Doubao") + "\n" +   // other platform text
                record_line("6", "x", 6, true, false, "问题", "doubao") + "\n");   // other project
  EXPECT_EQ(ok("v2_unit_check", {{"question", "问题"}, {"platform", "doubao"}}), 2);
  write_text(projects(), R"({"projects":[],"current_id":""})");  // no current project: every project
  EXPECT_EQ(ok("v2_unit_check", {{"question", "问题"}, {"platform", "doubao"}}), 3);
}

}  // namespace
}  // namespace vantorel::store
