// A new file that never takes another's name, and the lock that writing processes share: a process
// waits for the lock as long as another holds it, and gives up with a clear text only when the
// other never lets go.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "core/new_file_writer.h"
#include "lock_holder.h"
#include "support/temp_env.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LockHolder;
using testing::read_text;
using testing::TempEnv;
using testing::write_text;

// The first try (n = 0) keeps the plain name and later ones count from 2: n = 1 gives "out-2.csv",
// so no file is called "out-1.csv".
std::string numbered(unsigned n) { return n == 0 ? "out.csv" : "out-" + std::to_string(n + 1) + ".csv"; }

// The order of a directory iteration is unspecified, so the names are sorted before they are
// compared with a fixed list.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(NewFile, TakesTheFirstFreeNameAndNeverReplacesAFile) {
  const struct {
    const char* name;
    std::vector<std::string> there;  // files already in the folder, sorted
    const char* expected;
  } cases[] = {
      {"free", {}, "out.csv"},
      {"taken", {"out.csv"}, "out-2.csv"},
      {"taken twice", {"out-2.csv", "out.csv"}, "out-3.csv"},
      {"a gap", {"out-3.csv", "out.csv"}, "out-2.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempEnv env;
    const fs::path folder = env.root() / "desk";
    fs::create_directories(folder);
    // Each file holds its own name, so a replaced or swapped one is noticed below.
    for (const std::string& name : c.there) write_text(folder / name, "mine " + name);
    fs::path path;
    {
      // The inner block destroys the writer before the checks, so they also cover what its
      // destructor leaves behind.
      NewFileWriter writer(folder, "out.csv");
      ASSERT_EQ(writer.write("new"), std::nullopt);
      EXPECT_EQ(names_in(folder), c.there) << "nothing shows in the folder until the file is whole";
      ASSERT_EQ(writer.commit(numbered, &path), std::nullopt);
    }
    EXPECT_EQ(path, folder / c.expected);
    EXPECT_EQ(read_text(path), "new");
    for (const std::string& name : c.there) EXPECT_EQ(read_text(folder / name), "mine " + name);
  }
}

TEST(NewFile, ManyWritersOfOneNameOnTwoThreadsKeepAFileEach) {
  TempEnv env;
  constexpr int kPerThread = 300;
  std::vector<fs::path> paths[2];
  // Each thread appends to its own vector, so no lock is needed, and entry i belongs to text i as
  // long as no attempt fails.
  auto run = [&](int t) {
    for (int i = 0; i < kPerThread; ++i) {
      NewFileWriter writer(env.root(), "out.csv");
      fs::path path;
      std::string text = std::to_string(t) + "/" + std::to_string(i);
      // An empty result means success for both calls. A failed attempt adds no path, which the
      // size check after the join reports.
      if (!writer.write(text) && !writer.commit(numbered, &path)) paths[t].push_back(path);
    }
  };
  // The main thread is the second writer; the vectors are read only after the join.
  std::thread other(run, 1);
  run(0);
  other.join();
  std::set<fs::path> distinct;
  for (int t = 0; t < 2; ++t) {
    ASSERT_EQ(paths[t].size(), static_cast<std::size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) {
      EXPECT_EQ(read_text(paths[t][i]), std::to_string(t) + "/" + std::to_string(i));
      distinct.insert(paths[t][i]);
    }
  }
  // 2 x 300 files must have 600 different paths; a name given out twice would shrink the set.
  EXPECT_EQ(distinct.size(), 2u * kPerThread);
}

TEST(NewFile, DroppedOrFailedLeavesNothing) {
  TempEnv env;
  fs::path folder = env.root() / "empty";
  fs::create_directories(folder);
  {
    NewFileWriter writer(folder, "out.csv");
    ASSERT_EQ(writer.write("never named"), std::nullopt);
  }
  EXPECT_TRUE(fs::is_empty(folder));
  write_text(env.root() / "file", "");
  // The folder given here is a regular file. Creating the writer raises nothing, and the test
  // takes the error from commit, without a write before it.
  NewFileWriter writer(env.root() / "file", "out.csv");
  fs::path path;
  EXPECT_EQ(writer.commit(numbered, &path), "Not a directory");
}

TEST(LockedFile, WaitsWhileAnotherProcessHoldsTheLock) {
  TempEnv env;
  const fs::path file = env.root() / "shared.jsonl";
  LockHolder holder(file, 300ms);
  ASSERT_TRUE(holder.holding());
  auto started = std::chrono::steady_clock::now();
  std::string error;
  // The 20 s limit is far above the 300 ms hold, so the call should end by getting the lock and
  // not by giving up.
  auto locked = LockedFile::open(file, O_RDWR | O_APPEND, &error, 20s);
  ASSERT_TRUE(locked) << error;
  // The bound is below 300 ms because part of the hold may have passed before the clock was read.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms) << "it took the lock while the other held it";
  holder.wait();
}

// The same check as with kLockWait, but with a limit of 300 ms so that it ends quickly.
TEST(LockedFile, GivesUpOnAHolderThatNeverLetsGo) { testing::expect_to_give_up_on_a_holder_that_never_lets_go(300ms); }

}  // namespace
}  // namespace vantorel
