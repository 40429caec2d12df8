// The store answers from an index of history.jsonl; these tests change the file behind its back
// (as another program would) and check that every answer still follows the file's bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>

#include <simdjson.h>

#include "core/text.h"
#include "store/history_lines.h"
#include "store/record.h"
#include "store_fixture.h"

namespace vantorel::store {
namespace {

using testing::StoreTest;
using testing::record_line;
using testing::write_text;

// The listing as the file's bytes say it should be, read the plain way.
std::vector<Record> listed_from_bytes(const std::string& bytes, const std::string& project) {
  std::vector<Record> out;
  for (std::size_t start = 0; start < bytes.size();) {
    std::size_t end = bytes.find('\n', start);
    // A last line without a line feed counts as a line too; start then moves past the end and
    // stops the loop.
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!utf8_valid(line) || trim_unicode_ws(line).empty()) continue;
    if (auto r = record_from_json(line); r && (project.empty() || r->project_id == project)) out.push_back(*r);
  }
  // The sort must be stable: records with equal captured_at keep file order, so times 100, 300,
  // 300 come out as second, third, first.
  std::stable_sort(out.begin(), out.end(), [](const Record& a, const Record& b) { return a.captured_at > b.captured_at; });
  return out;
}

class HistoryCacheTest : public StoreTest {
 protected:
  // Compares the store's answers with a fresh reading of the bytes, for all projects together and
  // for p1 and p2 alone. A failed ASSERT returns only from this helper, so a caller that loops has
  // to check for it.
  void expect_listing_follows_file(const std::string& step) {
    SCOPED_TRACE(step);
    std::string bytes = std::filesystem::exists(history()) ? history_bytes() : "";
    for (const std::string project : {"", "p1", "p2"}) {
      std::vector<Record> expected = listed_from_bytes(bytes, project);
      Json got = ok("v2_records", {{"projectId", project}, {"limit", 100000}});
      ASSERT_EQ(got.size(), expected.size()) << project;
      for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(got[i].dump(), record_to_json(expected[i])) << i;
      std::size_t uploaded = 0, uploadable = 0;
      for (const Record& r : expected) {
        uploaded += r.uploaded;
        // A record that is neither ok nor uploaded counts in total but in neither of the others:
        // with one uploaded, one waiting and one failed, the stats are 3, 1 and 1.
        uploadable += r.ok && !r.uploaded;
      }
      Json stats = ok("v2_upload_stats", {{"projectId", project}});
      EXPECT_EQ(stats["total"], expected.size());
      EXPECT_EQ(stats["uploaded"], uploaded);
      EXPECT_EQ(stats["pending"], uploadable);
    }
  }

  // Overwrites bytes in place, then puts the old time stamps back: size and mtime stay the same.
  void edit_in_place(std::size_t offset, const std::string& bytes) {
    // Must be read before the write, which moves mtime. Putting the stamps back does not restore
    // ctime, which futimens cannot set, so that remains as the trace of the edit in the file's
    // metadata.
    struct stat before {};
    ASSERT_EQ(::stat(history().c_str(), &before), 0);
    int fd = ::open(history().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // The bytes must end inside the file, or it would grow. A search that found nothing arrives
    // here as npos, becomes -1 as off_t and makes pwrite fail, so the assertion catches it.
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    ::futimens(fd, times);
    ::close(fd);
  }

  // Replaces the file by a new one of the same size and the same time stamps.
  void replace_same_size(const std::string& bytes) {
    struct stat before {};
    ASSERT_EQ(::stat(history().c_str(), &before), 0);
    // Lies in the same folder, so the rename swaps the file in one step, with the stamps already
    // set. The new file has another inode. Equal size is up to the caller.
    std::filesystem::path tmp = history().string() + ".other";
    write_text(tmp, bytes);
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    ::utimensat(AT_FDCWD, tmp.c_str(), times, 0);
    std::filesystem::rename(tmp, history());
  }

  // Adds no line feed of its own, so a caller can leave the last line open, and creates the file
  // if it is absent.
  void append_raw(const std::string& bytes) {
    int fd = ::open(history().c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
};

TEST_F(HistoryCacheTest, ChangesByOthersAreAlwaysSeen) {
  const std::string a = record_line("a", "p1", 100), b = record_line("b", "p1", 200), c = record_line("c", "p2", 300);
  write_history(a + "\n" + b + "\n" + c + "\n");
  expect_listing_follows_file("first read");

  // "captured_at":100 -> 900 in the first line: same size, same mtime.
  std::size_t at = a.find("\"captured_at\":100") + std::string("\"captured_at\":").size();
  // Puts the oldest record first: the order goes from c, b, a to a, c, b, so an answer from a
  // stale index would show.
  edit_in_place(at, "9");
  expect_listing_follows_file("same-size edit with the old mtime");

  // "p1" -> "p2" for the second record, then back at once.
  std::string bytes = history_bytes();
  std::size_t second = bytes.find(b) + b.find("\"p1\"") + 2;
  edit_in_place(second, "2");
  expect_listing_follows_file("project changed");
  edit_in_place(second, "1");
  expect_listing_follows_file("project changed back");

  // The same three lines in the order c, a, b, with a back at time 100, so the total size is
  // unchanged while the lines sit at new offsets.
  replace_same_size(c + "\n" + a.substr(0, a.size() - 1) + "}\n" + b + "\n");
  expect_listing_follows_file("replaced by a file of the same size and mtime");

  append_raw(record_line("d", "p2", 50) + "\n\n  \nnot json\n" + record_line("e", "p1", 400));
  expect_listing_follows_file("appended by another program, last line open");

  // Coming after the closing brace of e, this makes its whole line invalid JSON. e was listed a
  // moment ago and must now go, so reading just the added bytes would not be enough.
  append_raw(",\"torn\":1}\n");
  expect_listing_follows_file("the open last line became unreadable");

  std::filesystem::resize_file(history(), 10);
  expect_listing_follows_file("truncated");

  std::filesystem::remove(history());
  expect_listing_follows_file("deleted");

  write_history(b + "\n");
  expect_listing_follows_file("created again");

  // The folder itself is replaced as well, so anything still tied to the old folder would miss the
  // new file.
  std::filesystem::remove_all(env.data_dir());
  std::filesystem::create_directories(env.data_dir());
  write_history(c + "\n");
  expect_listing_follows_file("data folder made anew");
}

TEST_F(HistoryCacheTest, OwnWritesThenOthersWrites) {
  write_text(projects(), R"({"projects":[{"id":"p1","name":"甲"}],"current_id":"p1"})");
  std::string answer(90, 'x');
  Json r = ok("v2_add_record", {{"question", "q"}, {"platform", "doubao"}, {"hit", true}, {"excerpt", ""},
                                {"cited", Json::array()}, {"declaredCity", ""}, {"networkRegion", ""},
                                {"answerText", answer}});
  // In the same millisecond as the append: another program edits the line in place.
  std::string bytes = history_bytes();
  // The word true and a 1 with three spaces are both four bytes, so nothing after them moves and
  // the offset found in bytes stays good for putting the value back. Whether 1 is accepted for hit
  // is left to record_from_json on the expected side.
  edit_in_place(bytes.find("\"hit\":true"), "\"hit\":1   ");
  expect_listing_follows_file("own append, then an edit in place");

  edit_in_place(bytes.find("\"hit\":true"), "\"hit\":true");
  ok("v2_mark_uploaded", {{"ids", {r["id"]}}});
  // Read again, because the rewrite may have moved the offsets.
  bytes = history_bytes();
  edit_in_place(bytes.find("\"uploaded\":true"), "\"uploaded\":1234");
  expect_listing_follows_file("own rewrite, then an edit in place");
}

TEST_F(HistoryCacheTest, RandomSequencesOfOwnAndOtherWrites) {
  std::mt19937 rng(20240229);
  // n must be above zero, as a remainder by zero is undefined; hence the checks for empty ids and
  // empty bytes below.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  write_text(projects(), R"({"projects":[{"id":"p1","name":"甲"},{"id":"p2","name":"乙"}],"current_id":"p1"})");
  std::vector<std::string> ids;
  for (int step = 0; step < 150; ++step) {
    set_clock(1700000000000 + pick(50));  // many equal times: ties must keep file order
    // 0 to 3 add a record, 4 and 5 mark one uploaded, 6 and 7 append as another program, 8 and 9
    // edit in place. While ids is empty, 4 and 5 fall through to the append.
    int op = pick(10);
    if (op < 4) {
      if (pick(3) == 0)
        ok("v2_set_current_project", {{"id", pick(2) ? "p1" : "p2"}});
      Json r = ok("v2_add_record",
                  {{"question", "q" + std::to_string(pick(3))}, {"platform", "doubao"}, {"hit", true}, {"excerpt", ""},
                   {"cited", Json::array()}, {"declaredCity", ""}, {"networkRegion", ""},
                   {"answerText", pick(2) ? std::string(40, 'y') : std::string()}});
      ids.push_back(r["id"]);
    } else if (op < 6 && !ids.empty()) {
      ok("v2_mark_uploaded", {{"ids", {ids[pick(static_cast<int>(ids.size()))], "none"}}});
    } else if (op < 8) {
      std::string id = "x" + std::to_string(step);
      std::string extra[] = {record_line(id, pick(2) ? "p1" : "p2", 1700000000000 + pick(50), pick(2), pick(2)) + "\n",
                             "garbage\n", "\n", record_line(id, "p1", 1700000000000, true) + "\r\n", "{\"open\":"};
      append_raw(extra[pick(5)]);
      ids.push_back(id);
    } else if (std::filesystem::exists(history())) {
      // Flip one digit of some time stamp in place.
      std::string bytes = history_bytes();
      std::size_t at = bytes.find("\"captured_at\":17", bytes.empty() ? 0 : static_cast<std::size_t>(pick(static_cast<int>(bytes.size()))));
      // The key with its quotes and colon takes 14 characters, so + 25 is the twelfth of the 13
      // digits, the tens: 1700000000042 can become 1700000000072.
      if (at != std::string::npos) edit_in_place(at + 25, std::to_string(pick(10)));
    }
    if (step % 5 == 0) expect_listing_follows_file("step " + std::to_string(step));
    if (HasFatalFailure()) return;
  }
  expect_listing_follows_file("end");
}

// A file large enough to be read in many parts at once indexes exactly as one pass over its bytes
// does: every line where it is, what it holds, and the newest-first order with equal times in file
// order, also across the parts' borders.
TEST(HistoryIndexParts, ManyPartsIndexAsOnePass) {
  struct Shape {
    const char* name;
    std::function<std::int64_t(int i)> time;
  };
  // Sorted newest first, rising times reverse the file, while falling and equal ones leave it as
  // it is. The last shape cycles through the offsets 0, 4, 3, 2, 1, so equal times are spread over
  // the whole file.
  const Shape shapes[] = {
      {"rising", [](int i) { return 1700000000000 + i; }},
      {"falling", [](int i) { return 1700000000000 - i; }},
      {"all equal", [](int) { return std::int64_t{1700000000000}; }},
      {"few distinct, mixed", [](int i) { return 1700000000000 + (i * 7919) % 5; }},
  };
  vantorel::testing::TempEnv env;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    std::string bytes;
    const std::string answer(300, 'a');
    for (int i = 0; bytes.size() < (12u << 20); ++i) {
      // Three of every 97 lines are not full records, and record lines whose i is a multiple of 5
      // end in a carriage return and line feed, so offsets and lengths cannot be guessed from a
      // fixed line size.
      switch (i % 97) {
        case 13: bytes += "not json\n"; break;
        case 29: bytes += "  \r\n"; break;
        case 41: bytes += "{\"id\":\"x\"}\n"; break;
        default: {
          Record r;
          r.id = "id" + std::to_string(i);
          r.project_id = i % 3 ? "p1" : "p2";
          r.question = "q" + std::to_string(i % 11);
          r.platform = i % 2 ? "kimi" : "doubao";
          r.captured_at = shape.time(i);
          r.answer_text = answer;
          bytes += record_to_json(r) + (i % 5 ? "\n" : "\r\n");
        }
      }
    }
    bytes += record_line("last", "p1", shape.time(0));  // no line feed at the end
    const std::filesystem::path file = env.root() / "parts.jsonl";
    write_text(file, bytes);

    HistoryIndex one;
    // simdjson may read up to SIMDJSON_PADDING bytes past the end of its input; the zeros keep
    // those reads inside owned memory, and the size passed below leaves them out.
    std::string padded = bytes + std::string(simdjson::SIMDJSON_PADDING, '\0');
    one.add_lines(padded.data(), bytes.size(), 0, true);
    one.sort_newest_first();

    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    HistoryIndex parts = load_history_index(fd, bytes.size());
    ::close(fd);

    EXPECT_EQ(parts.size, one.size);
    EXPECT_EQ(parts.read_error, 0);
    ASSERT_EQ(parts.lines.size(), one.lines.size());
    for (std::size_t i = 0; i < one.lines.size(); ++i) {
      const HistoryLine &a = parts.lines[i], &b = one.lines[i];
      ASSERT_EQ(a.offset, b.offset) << i;
      ASSERT_EQ(a.length, b.length) << i;
      ASSERT_EQ(a.kind, b.kind) << i;
      if (b.kind != LineKind::kRecord) continue;
      ASSERT_EQ(a.id, b.id) << i;
      ASSERT_EQ(a.captured_at, b.captured_at) << i;
      // Project, question and platform are looked up through each index's own texts; their raw
      // values may differ between the two indexes, so the strings are compared.
      ASSERT_EQ(parts.texts.text(a.project), one.texts.text(b.project)) << i;
      ASSERT_EQ(parts.texts.text(a.question), one.texts.text(b.question)) << i;
      ASSERT_EQ(parts.texts.text(a.platform), one.texts.text(b.platform)) << i;
    }
    // load_history_index must return its order already sorted, since only the reference index is
    // sorted explicitly above.
    ASSERT_EQ(parts.newest_first, one.newest_first);
  }
}

}  // namespace
}  // namespace vantorel::store
