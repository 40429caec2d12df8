// A process killed while it rewrites history.jsonl or projects.json leaves the old or the new file
// whole, never a torn one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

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

// Runs work in a child process and kills it after a random pause.
template <class Work>
void kill_while_running(std::mt19937& rng, Work work) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    work();
    ::_exit(0);
  }
  ::usleep(2000 + rng() % 30000);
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

}  // namespace
}  // namespace vantorel::store
