// The parts of a collection that need no browser: the answer-stability poll on a fake clock and
// the screenshot names made from job ids.
#include <gtest/gtest.h>

#include <set>

#include "collector/answer_poll.h"
#include "collector/shot_name.h"

namespace vantorel::collector {
namespace {

using namespace std::chrono_literals;

// A poll on a clock that moves only when the poll sleeps; the page's lengths come from a list.
struct FakePoll {
  std::chrono::steady_clock::time_point now{};
  std::vector<std::size_t> lengths;
  std::size_t reads = 0;
  std::vector<std::chrono::milliseconds> sleeps;

  int run(std::chrono::milliseconds interval = 3000ms, std::chrono::milliseconds limit = 75000ms) {
    PollClock clock{[this] { return now; }, [this](std::chrono::milliseconds d) {
                      sleeps.push_back(d);
                      now += d;
                    }};
    return wait_for_stable_answer(
        [this] { return reads < lengths.size() ? lengths[reads++] : lengths.back(); }, interval, limit, clock);
  }
};

TEST(AnswerPoll, StopsAfterThreeReadsThatGrewByEightBytesOrLess) {
  struct Case {
    const char* name;
    std::vector<std::size_t> lengths;
    int reads;
  };
  const Case cases[] = {
      {"growth of 5, 5 and 8", {100, 105, 110, 118}, 4},
      {"a growth of 9 resets the count", {100, 105, 110, 119, 119, 119, 119}, 7},
      {"an empty page never counts as settled", {0, 0, 0, 0, 0, 5, 5, 5}, 6},
      {"a shrinking page counts as settled", {500, 20, 10, 0, 0, 3}, 6},
  };
  for (const Case& c : cases) {
    FakePoll poll;
    poll.lengths = c.lengths;
    EXPECT_EQ(poll.run(), c.reads) << c.name;
    EXPECT_EQ(poll.sleeps, std::vector<std::chrono::milliseconds>(c.reads, 3000ms)) << c.name;
  }
}

TEST(AnswerPoll, NoReadStartsOnceTheLimitHasPassed) {
  FakePoll growing;
  for (std::size_t i = 1; i < 100; ++i) growing.lengths.push_back(i * 100);
  // Reads start at 0, 3, ..., 72 s: 25 of them; at 75 s none starts any more.
  EXPECT_EQ(growing.run(), 25);
  EXPECT_EQ(growing.now - std::chrono::steady_clock::time_point{}, 75s);

  FakePoll empty;
  empty.lengths = {0};
  EXPECT_EQ(empty.run(400ms, 3000ms), 8);  // 0, 0.4, ..., 2.8 s
}

TEST(ShotName, KeepsLettersDigitsDashAndUnderscoreOnly) {
  struct Case {
    std::string id;
    std::string name;
  };
  const Case cases[] = {
      {"job-1_a", "job-1_a-S.png"},
      {"manual-09:05", "manual-09_05-S.png"},
      {"../../etc/passwd", "______etc_passwd-S.png"},
      {"a\\b\0c", "a_b-S.png"},
      {"..", "__-S.png"},
      {"", "job-S.png"},
      {"问题", "______-S.png"},
      {std::string(100, 'x'), std::string(64, 'x') + "-S.png"},
  };
  for (const Case& c : cases) EXPECT_EQ(shot_file_name(c.id, "S"), c.name) << c.id;
}

TEST(ShotName, EveryCollectionGetsItsOwnFile) {
  std::set<std::filesystem::path> paths;
  for (int i = 0; i < 1000; ++i) paths.insert(shot_path("/base", "manual-09:05"));
  EXPECT_EQ(paths.size(), 1000u);
  EXPECT_EQ(shot_path("/base", "x").parent_path(), "/base/shots");
}

}  // namespace
}  // namespace vantorel::collector
