// A process killed while it rewrites history.jsonl or projects.json leaves the old or the new file
// whole, never a torn one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "store/csv_export.h"
#include "store/history_store.h"
#include "store/project.h"
#include "store/record.h"
#include "store_fixture.h"

namespace vantorel::store {
namespace {

using testing::StoreTest;
using testing::read_text;
using testing::write_text;

constexpr int kRounds = 12;

// Runs work in a child process and kills it after a random pause of up to max_pause_us (and 2 ms).
template <class Work>
void kill_while_running(std::mt19937& rng, Work work, unsigned max_pause_us = 30000) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    work();
    ::_exit(0);
  }
  ::usleep(2000 + rng() % max_pause_us);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

class CrashTest : public StoreTest {
 protected:
  int temp_files() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(env.data_dir()))
      n += e.path().filename().string().find(".tmp-") != std::string::npos;
    return n;
  }
};

TEST_F(CrashTest, KilledWhileRewritingHistory) {
  const int n = 400;
  std::vector<Record> records(n);
  for (int i = 0; i < n; ++i) {
    records[i].id = "r" + std::to_string(i);
    records[i].project_id = "p";
    records[i].question = "问题";
    records[i].platform = "doubao";
    records[i].captured_at = 1700000000000 + i;
    records[i].answer_text = std::string(8000, 'a' + i % 26);
  }
  // The file after the first k records were marked uploaded.
  auto state = [&](int k) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      Record r = records[i];
      r.uploaded = i < k;
      out += record_to_json(r) + "\n";
    }
    return out;
  };
  write_history(state(0));
  std::mt19937 rng(7);
  int mid_way = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    kill_while_running(rng, [&] {
      for (int i = 0; i < n; ++i) HistoryStore::instance().mark_uploaded({records[i].id});
    });
    std::string bytes = history_bytes();
    int k = 0;
    for (std::size_t at = 0; (at = bytes.find("\"uploaded\":true", at)) != std::string::npos; ++at) ++k;
    ASSERT_EQ(bytes, state(k));
    if (k < n) ++mid_way;
    // The copy a killed rewrite leaves behind is cleared when the next process reads the file.
    EXPECT_LE(temp_files(), 1);
  }
  EXPECT_GT(mid_way, 0);
  ok("v2_records", {{"projectId", ""}});
  EXPECT_EQ(temp_files(), 0);
}

TEST_F(CrashTest, KilledWhileRewritingProjects) {
  // Start from the written form, so a child killed before its first rewrite leaves the same form.
  write_text(projects(), projects_file_to_pretty(*projects_file_from_json(R"({"projects":[],"current_id":""})")));
  std::mt19937 rng(11);
  std::size_t added = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    kill_while_running(rng, [&] {
      for (int i = 0; i < 2000; ++i)
        app.dispatcher().call("v2_add_project", {{"name", "项目" + std::to_string(i)},
                                                 {"url", ""},
                                                 {"formType", ""},
                                                 {"industry", std::string(20000, 'i')},
                                                 {"city", ""}});
    });
    std::string bytes = read_text(projects());
    auto file = projects_file_from_json(bytes);
    ASSERT_TRUE(file) << bytes.size() << " bytes";
    EXPECT_EQ(projects_file_to_pretty(*file), bytes);
    ASSERT_GE(file->projects.size(), added);
    added = file->projects.size();
  }
  EXPECT_GT(added, 0u);
}

// Exports killed at any moment leave nothing on the desktop but whole exports.
TEST_F(CrashTest, KilledExportsLeaveNothingOnTheDesktop) {
  std::string bytes;
  for (int i = 0; i < 20000; ++i)
    bytes += testing::record_line("r" + std::to_string(i), "p", 1000 * i, true, false, "问题" + std::to_string(i)) + "\n";
  write_history(bytes);
  const std::filesystem::path desktop = env.home() / "Desktop";
  const std::string whole = read_text(ok("v2_export_csv", {{"projectId", ""}}).get<std::string>());
  std::filesystem::remove_all(desktop);
  std::mt19937 rng(5);
  std::size_t exports = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    kill_while_running(rng, [&] {
      while (true) app.dispatcher().call("v2_export_csv", {{"projectId", ""}});
    }, 400000);
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(desktop)) {
      EXPECT_TRUE(is_export_name(entry.path().filename().string())) << entry.path();
      EXPECT_TRUE(read_text(entry.path()) == whole) << entry.path() << " is not a whole export";
      ++files;
    }
    exports = files;
  }
  EXPECT_GT(exports, 0u) << "no export finished before its process was killed";
}

// The copies that exports of dead processes left on the desktop (an earlier version wrote them
// there under a visible name) are cleared by the next export; those of live processes and every
// other file stay.
TEST_F(CrashTest, AnExportClearsTheCopiesOfDeadExports) {
  pid_t dead = ::fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  pid_t live = ::fork();
  ASSERT_GE(live, 0);
  if (live == 0) {
    ::pause();
    ::_exit(0);
  }
  const std::string d = std::to_string(dead), l = std::to_string(live);
  const struct {
    std::string name;
    bool stays;
  } files[] = {
      {"LXR采集记录_1699999999999.csv.tmp-" + d + "-0-123456", false},
      {".LXR采集记录_1699999999999.csv.tmp-" + d + "-3-42", false},
      {"LXR采集记录_1699999999999.csv.tmp-" + l + "-0-7", true},
      {"LXR采集记录_1699999999999.csv", true},
      {"notes.txt.tmp-" + d + "-0-1", true},
      {"LXR采集记录_1699999999999.xlsx.tmp-" + d + "-0-1", true},
  };
  const std::filesystem::path desktop = env.home() / "Desktop";
  for (const auto& f : files) write_text(desktop / f.name, "x");
  ok("v2_export_csv", {{"projectId", ""}});
  for (const auto& f : files) EXPECT_EQ(std::filesystem::exists(desktop / f.name), f.stays) << f.name;
  ::kill(live, SIGKILL);
  ::waitpid(live, nullptr, 0);
}

}  // namespace
}  // namespace vantorel::store
