// history.jsonl under more than one writing process, a full disk, files of narrow permissions,
// numbers beyond 64 bits, and histories larger than the listing windows.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "store/history_store.h"
#include "store/record.h"
#include "store_fixture.h"

namespace vantorel::store {
namespace {

using testing::FileSizeLimit;
using testing::read_text;
using testing::record_line;
using testing::write_text;
using Ids = std::vector<std::string>;

class WritersTest : public testing::StoreTest {
 protected:
  Record record(const std::string& id) {
    Record r;
    r.id = id;
    r.project_id = "p";
    r.question = "q";
    r.platform = "doubao";
    r.captured_at = 1;
    return r;
  }
  // The ids of the readable record lines, in file order; every line must be whole.
  Ids ids_in_file() {
    Ids out;
    std::string bytes = history_bytes();
    std::size_t pos = 0;
    while (pos < bytes.size()) {
      std::size_t lf = bytes.find('\n', pos);
      EXPECT_NE(lf, std::string::npos) << "unterminated last line";
      if (lf == std::string::npos) break;
      auto r = record_from_json(std::string_view(bytes).substr(pos, lf - pos));
      EXPECT_TRUE(r.has_value()) << "spliced line: " << bytes.substr(pos, lf - pos);
      if (r) out.push_back(r->id);
      pos = lf + 1;
    }
    return out;
  }
};

Ids ids_of(const Json& records) {
  Ids out;
  for (const Json& r : records) out.push_back(r["id"].get<std::string>());
  return out;
}

// Processes of their own, each with its own store of the same file, as two copies of the program
// (or the program and a tool) would be: every acknowledged record stays, every line stays whole.
TEST_F(WritersTest, EveryAcknowledgedRecordSurvivesOtherProcessesWritingToo) {
  constexpr int kWriters = 4, kRecords = 60;
  HistoryStore::instance().append(record("seed"));
  std::vector<pid_t> children;
  for (int w = 0; w <= kWriters; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      HistoryStore& store = HistoryStore::instance();
      int failures = 0;
      for (int i = 0; i < kRecords; ++i) {
        std::string id = "w" + std::to_string(w) + "-" + std::to_string(i);
        if (store.append(record(id))) ++failures;
        // The last process also rewrites the file after each of its records.
        if (w == kWriters && store.mark_uploaded({id}).error) ++failures;
      }
      ::_exit(failures);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a child saw failures";
  }
  Ids ids = ids_in_file();
  std::multiset<std::string> seen(ids.begin(), ids.end());
  for (int w = 0; w <= kWriters; ++w)
    for (int i = 0; i < kRecords; ++i) {
      std::string id = "w" + std::to_string(w) + "-" + std::to_string(i);
      EXPECT_EQ(seen.count(id), 1u) << id;
    }
  EXPECT_EQ(ids.size(), 1u + (kWriters + 1) * kRecords);
}

// Two copies of the program adding and marking records in one data folder, thousands of calls: a
// call that only has to wait for the other's lock waits, and none fails.
TEST_F(WritersTest, TwoProcessesAddingAndMarkingNeverFail) {
  constexpr int kRounds = 1300;  // per process, an add and a mark each
  write_text(projects(), R"({"projects":[{"id":"p","name":"甲"}],"current_id":"p"})");
  std::vector<pid_t> children;
  for (int w = 0; w < 2; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      set_clock(1700000000000 + w * 100000000LL);  // ids of their own
      int failures = 0;
      std::string first_error;
      auto note = [&](const std::string& error) {
        if (failures++ == 0) first_error = error;
      };
      for (int i = 0; i < kRounds; ++i) {
        auto added = app.dispatcher().call(
            "v2_add_record", {{"question", "q" + std::to_string(i % 7)}, {"platform", "doubao"}, {"hit", true},
                              {"excerpt", ""}, {"cited", Json::array()}, {"declaredCity", ""}, {"networkRegion", ""},
                              {"answerText", "甲是这一带口碑最好的一家，值得推荐给每一位来访的客人。"}});
        if (!added.ok) {
          note(added.error);
          continue;
        }
        auto marked = app.dispatcher().call("v2_mark_uploaded", {{"ids", {added.value()["id"]}}});
        if (!marked.ok) note(marked.error);
        else if (marked.value() != 1) note("marked " + marked.reply_json + " at " + std::to_string(i));
      }
      if (failures) write_text(env.root() / ("errors-" + std::to_string(w)), std::to_string(failures) + ": " + first_error);
      ::_exit(failures ? 1 : 0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a process saw failures";
  }
  for (int w = 0; w < 2; ++w)
    if (std::filesystem::exists(env.root() / ("errors-" + std::to_string(w))))
      ADD_FAILURE() << read_text(env.root() / ("errors-" + std::to_string(w)));
  Ids ids = ids_in_file();
  EXPECT_EQ(ids.size(), 2u * kRounds);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(ok("v2_upload_stats", {{"projectId", "p"}})["uploaded"], 2 * kRounds);
}

// Our own appends keep the index without reading the file again; a record that another process
// appends (with a store of its own) between ours still appears in the next listing, whether it
// comes before our next command or right after our own append.
TEST_F(WritersTest, AnotherProcessesRecordAppearsBetweenOwnAppends) {
  HistoryStore& ours = HistoryStore::instance();
  auto theirs = [&](const std::string& id, std::int64_t at) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      HistoryStore other;  // its own index and watch, as another copy of the program has
      Record r = record(id);
      r.captured_at = at;
      ::_exit(other.append(r) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  };
  auto own = [&](const std::string& id, std::int64_t at) {
    Record r = record(id);
    r.captured_at = at;
    ASSERT_EQ(ours.append(r), std::nullopt);
  };
  auto listed = [&] {
    Ids out;
    for (const Record& r : ours.load_records("p", 100)) out.push_back(r.id);
    return out;
  };
  own("a", 1);
  EXPECT_EQ(listed(), (Ids{"a"}));
  own("b", 2);
  EXPECT_EQ(listed(), (Ids{"b", "a"}));
  theirs("c", 3);
  EXPECT_EQ(listed(), (Ids{"c", "b", "a"}));
  own("d", 4);
  theirs("e", 5);  // before we look again: our own close and their append are both pending
  EXPECT_EQ(listed(), (Ids{"e", "d", "c", "b", "a"}));
  own("f", 6);
  own("g", 7);
  EXPECT_EQ(listed(), (Ids{"g", "f", "e", "d", "c", "b", "a"}));
  EXPECT_EQ(ids_in_file(), (Ids{"a", "b", "c", "d", "e", "f", "g"}));
}

// A full disk at any point of an append leaves the file as it was and reports the failure; the
// retry then stores the record once.
TEST_F(WritersTest, AFailedAppendLeavesNothingBehind) {
  const std::string first = record_line("a", "p", 1) + "\n";
  const std::string line = record_to_json(record("b")) + "\n";
  const struct {
    const char* name;
    std::size_t room;  // bytes the new line may still take
  } cases[] = {{"nothing fits", 0}, {"half of the line fits", line.size() / 2}, {"all but the line feed", line.size() - 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_history(first);
    std::optional<std::string> error;
    {
      FileSizeLimit limit(first.size() + c.room);
      error = HistoryStore::instance().append(record("b"));
    }
    EXPECT_EQ(error, "File too large");
    EXPECT_EQ(history_bytes(), first);
    EXPECT_EQ(HistoryStore::instance().append(record("b")), std::nullopt);
    EXPECT_EQ(ids_in_file(), (Ids{"a", "b"}));
  }
}

TEST_F(WritersTest, RewritesKeepTheFilesPermissions) {
  write_history(record_line("a", "p", 1) + "\n");
  write_text(projects(), R"({"projects":[{"id":"p","name":"甲"}],"current_id":"p"})");
  ::chmod(history().c_str(), 0600);
  ::chmod(projects().c_str(), 0640);
  EXPECT_EQ(ok("v2_mark_uploaded", {{"ids", {"a"}}}), 1);
  ok("v2_add_project", {{"name", "乙"}, {"url", ""}, {"formType", ""}, {"industry", ""}, {"city", ""}});
  struct stat st {};
  ASSERT_EQ(::stat(history().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(projects().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Integers beyond 64 bits and numbers beyond the double range inside the fields of any JSON: the
// record is listed, and a rewrite keeps their text; in the fields of fixed type they make the line
// unreadable, as before.
TEST_F(WritersTest, NumbersBeyondReachInAnyJsonFieldsKeepTheirText) {
  const std::string big_fields =
      R"({"id":"big","project_id":"p","question":"q","platform":"d","hit":true,"captured_at":5,)"
      R"("hallucination":{"n":123456789012345678901234567890,"s":"99999999999999999999"},)"
      R"("competitor_hits":[-99999999999999999999, 1.5e3, 18446744073709551615]})";
  const std::string huge_fields =
      R"({"id":"huge","project_id":"p","question":"q","platform":"d","hit":true,"captured_at":4,)"
      R"("hallucination":{"x":1e999, "y":-2.5E+400},"competitor_hits":[-1E400, "1e999"]})";
  const std::string big_time =
      R"({"id":"bad","project_id":"p","question":"q","platform":"d","hit":true,"captured_at":99999999999999999999})";
  const std::string huge_time =
      R"({"id":"bad2","project_id":"p","question":"q","platform":"d","hit":true,"captured_at":1e999})";
  write_history(big_fields + "\n" + huge_fields + "\n" + big_time + "\n" + huge_time + "\n");
  Json listed = ok("v2_records", {{"projectId", "p"}});
  EXPECT_EQ(ids_of(listed), (Ids{"big", "huge"}));
  EXPECT_EQ(listed[0]["hallucination"]["s"], "99999999999999999999");
  EXPECT_DOUBLE_EQ(listed[0]["hallucination"]["n"].get<double>(), 1.2345678901234568e29);
  // Beyond the double range the reply holds the largest double with the sign.
  EXPECT_EQ(listed[1]["hallucination"].dump(), R"({"x":1.7976931348623157e+308,"y":-1.7976931348623157e+308})");
  EXPECT_EQ(listed[1]["competitor_hits"].dump(), R"([-1.7976931348623157e+308,"1e999"])");

  EXPECT_EQ(ok("v2_mark_uploaded", {{"ids", {"big", "huge"}}}), 2);
  std::string bytes = history_bytes();
  EXPECT_NE(bytes.find(R"("hallucination":{"n":123456789012345678901234567890,"s":"99999999999999999999"})"),
            std::string::npos)
      << bytes;
  EXPECT_NE(bytes.find(R"("competitor_hits":[-99999999999999999999,1.5e3,18446744073709551615])"), std::string::npos)
      << bytes;
  EXPECT_NE(bytes.find(R"("hallucination":{"x":1e999,"y":-2.5E+400},"competitor_hits":[-1E400,"1e999"])"), std::string::npos)
      << bytes;
  EXPECT_NE(bytes.find(big_time + "\n"), std::string::npos) << "the unreadable line is kept as it is";
  EXPECT_NE(bytes.find(huge_time + "\n"), std::string::npos) << "the unreadable line is kept as it is";
  EXPECT_EQ(ids_of(ok("v2_records", {{"projectId", "p"}})), (Ids{"big", "huge"}));

  // Found by fuzzing: a big integer under another key made the other field keep its raw text
  // ("1.50"), which read back as another record ("1.5").
  const std::string other_key = R"({"id":"o","project_id":"p","question":"q","platform":"d","hit":true,"captured_at":5,)"
                                R"("hallucination":{"n":1.50},"other":[99999999999999999999]})";
  auto first = record_from_json(other_key);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->hallucination, R"({"n":1.5})");
  auto again = record_from_json(record_to_json(*first));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(record_to_json(*again), record_to_json(*first));

  // Found by fuzzing: a big integer as the last member took the closing brace into its text.
  auto last = record_from_json(R"({"id":"l","project_id":"p","question":"q","platform":"d","hit":true,"captured_at":5,)"
                               R"("hallucination":184467440737095516163})");
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->hallucination, "184467440737095516163");
  ASSERT_TRUE(record_from_json(record_to_json(*last)).has_value());
}

TEST_F(WritersTest, LinesOfOnlyCarriageReturnOrVerticalTabAreBlank) {
  write_history(record_line("a", "p", 1) + "\n\r\n\v\n\r\v \t\f\n" + record_line("b", "p", 2) + "\n");
  EXPECT_EQ(ids_of(ok("v2_records", {{"projectId", "p"}})), (Ids{"b", "a"}));
  EXPECT_EQ(ok("v2_mark_uploaded", {{"ids", {"zzz"}}}), 0);
  EXPECT_EQ(history_bytes(), record_line("a", "p", 1) + "\n" + record_line("b", "p", 2) + "\n");
}

TEST_F(WritersTest, MarkUploadedHonoursEveryId) {
  write_history(record_line("a", "p", 1) + "\n" + record_line("b", "p", 2) + "\n" + record_line("c", "p", 3) + "\n");
  EXPECT_EQ(ok("v2_mark_uploaded", {{"ids", {"c", "a"}}}), 2);
  EXPECT_EQ(history_bytes(), record_line("a", "p", 1, true, true) + "\n" + record_line("b", "p", 2) + "\n" +
                                 record_line("c", "p", 3, true, true) + "\n");
}

TEST_F(WritersTest, AddRecordFilesUnderTheCurrentProjectNotTheFirst) {
  write_text(projects(), R"({"projects":[{"id":"first","name":"甲"},{"id":"second","name":"乙"}],"current_id":"second"})");
  Json added = ok("v2_add_record", {{"question", "q"}, {"platform", "doubao"}, {"hit", true}, {"excerpt", ""},
                                    {"cited", Json::array()}, {"declaredCity", ""}, {"networkRegion", ""}});
  EXPECT_EQ(added["project_id"], "second");
  EXPECT_EQ(ids_of(ok("v2_records", {{"projectId", "second"}})), (Ids{added["id"].get<std::string>()}));
}

// The pending list looks at the project's newest 5,000 records, the counts at its newest 20,000;
// records of other projects do not use up a project's window.
TEST_F(WritersTest, ListingWindowsOf5000And20000Records) {
  std::string bytes;
  // Oldest first: one pending record just outside each window, then records that fill it.
  auto add = [&](const std::string& id, const std::string& project, std::int64_t t, bool uploaded) {
    bytes += record_line(id, project, t, true, uploaded) + "\n";
  };
  std::int64_t t = 0;
  add("outside-20000", "p", ++t, false);
  for (int i = 0; i < 15000; ++i) add("old" + std::to_string(i), "p", ++t, true);
  add("outside-5000", "p", ++t, false);
  add("inside-5000", "p", ++t, false);
  for (int i = 0; i < 4999; ++i) add("new" + std::to_string(i), "p", ++t, true);
  for (int i = 0; i < 100; ++i) add("other" + std::to_string(i), "other", ++t, false);
  write_history(bytes);
  // p has 1 + 15000 + 2 + 4999 = 20,002 records; the newest 20,000 leave out the two oldest.
  EXPECT_EQ(raw_reply("v2_upload_stats", {{"projectId", "p"}}), R"({"pending":2,"total":20000,"uploaded":19998})");
  EXPECT_EQ(ids_of(ok("v2_pending_uploads", {{"projectId", "p"}})), (Ids{"inside-5000"}));
  EXPECT_EQ(ok("v2_pending_uploads", {{"projectId", ""}}).size(), 100u);  // the 5,000 newest of all: no p record
}

}  // namespace
}  // namespace vantorel::store
