// job_queue.json: the strict reader, the exact bytes written, what a start makes of the file, and
// a process killed mid-rewrite.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <random>

#include "job_engine/engine_state.h"
#include "notify_center/notify_fixture.h"
#include "support/temp_env.h"

namespace vantorel::jobs {
namespace {

using testing::read_text;
using testing::write_text;

// Compared byte for byte, so indentation, key order, the absence of a newline at the end and the
// spelling of values all count: the Chinese text stays raw UTF-8, the inner quote is escaped, and
// an error that is not set is written as null rather than left out.
const char* const kGolden = R"({
  "queue": [
    {
      "id": "j1",
      "type": "ai_ask",
      "payload": {
        "platform": "kimi",
        "question": "问\"题"
      },
      "priority": -3,
      "status": "queued",
      "created_at": "2024-05-10"
    }
  ],
  "results": [
    {
      "job_id": "j0",
      "type": "fetch_page",
      "ok": false,
      "status": "failed",
      "data": {},
      "error": null,
      "source_mode": "client_collected",
      "captured_at": "2024-05-09"
    }
  ],
  "day_count": [
    "2024-05-10",
    3
  ]
})";

// Builds in memory the state that kGolden spells out. The job's status is not set here, so the
// "queued" in the text comes from Job's default; likewise source_mode in the result is filled in
// by new_collected_result, not by an argument.
EngineState golden_state() {
  EngineState s;
  Job j;
  j.id = "j1";
  j.type = "ai_ask";
  j.payload = Json::object();
  j.payload["platform"] = "kimi";
  j.payload["question"] = "问\"题";
  j.priority = -3;
  j.created_at = "2024-05-10";
  s.queue.push_back(j);
  Job done;
  done.id = "j0";
  done.type = "fetch_page";
  s.results.push_back(new_collected_result(done, "2024-05-09", false, "failed", Json::object(), std::nullopt));
  s.day_count = {"2024-05-10", 3};
  return s;
}

TEST(JobQueueFile, WritesTheGoldenBytesAndReadsThemBack) {
  EngineState s = golden_state();
  EXPECT_EQ(engine_state_file_text(s), kGolden);
  auto back = engine_state_from_text(kGolden);
  ASSERT_TRUE(back.has_value());
  // Writing the re-read state again shows that the reader lost or changed no written field,
  // without comparing them one by one.
  EXPECT_EQ(engine_state_file_text(*back), kGolden);
  EXPECT_FALSE(back->results[0].error.has_value());
  // The empty state.
  EXPECT_EQ(engine_state_file_text(EngineState{}), "{\n  \"queue\": [],\n  \"results\": [],\n  \"day_count\": [\n    \"\",\n    0\n  ]\n}");
}

TEST(JobQueueFile, StrictReaderTable) {
  struct Case {
    const char* name;
    // A std::string, not a C string, because one case holds a NUL byte in the middle and must
    // reach the reader at its full length of 10.
    std::string text;
    bool valid;
  };
  // 100000 arrays inside each other. The reader has to refuse this by returning no value; a
  // recursion that follows the nesting down could exhaust the stack and end the whole test
  // program.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const Case cases[] = {
      {"empty object", "{}", true},
      {"white space around", " \n{}\t\n", true},
      {"array form", R"([[{"id":"a"}],[],["2024-05-01",7]])", true},
      {"unknown keys ignored", R"({"queue":[],"extra":{"x":1}})", true},
      {"job in array form", R"({"queue":[["a","t",null,1,"done","d"]]})", true},
      {"empty text", "", false},
      {"job without id", R"({"queue":[{"type":"ai_ask"}]})", false},
      {"key twice", R"({"queue":[],"queue":[]})", false},
      {"key twice inside a job", R"({"queue":[{"id":"a","id":"b"}]})", false},
      {"priority beyond 32 bits", R"({"queue":[{"id":"a","priority":2147483648}]})", false},
      {"priority as text", R"({"queue":[{"id":"a","priority":"5"}]})", false},
      {"day_count of one value", R"({"day_count":["2024-05-01"]})", false},
      {"day_count of three values", R"({"day_count":["2024-05-01",1,2]})", false},
      {"negative count", R"({"day_count":["2024-05-01",-1]})", false},
      {"fractional count", R"({"day_count":["2024-05-01",1.5]})", false},
      {"result without ok", R"({"results":[{"job_id":"a","status":"done"}]})", false},
      {"result error as number", R"({"results":[{"job_id":"a","ok":true,"status":"done","error":5}]})", false},
      {"queue not an array", R"({"queue":{}})", false},
      {"trailing text", "{} x", false},
      {"NUL after the value", std::string("{}\0garbage", 10), false},
      {"byte-order mark", "\xEF\xBB\xBF{}", false},
      {"nested far too deep", R"({"queue":[{"id":"a","payload":)" + deep + "}]}", false},
  };
  for (const Case& c : cases) EXPECT_EQ(engine_state_from_text(c.text).has_value(), c.valid) << c.name;

  // The table above checks only acceptance; this input gives just the required fields, to pin the
  // values the reader fills in for the others. A null error reads as no error.
  auto defaults = engine_state_from_text(R"({"queue":[{"id":"a"}],"results":[{"job_id":"r","ok":true,"status":"done","error":null}]})");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->queue[0].priority, 5);
  EXPECT_EQ(defaults->queue[0].status, "queued");
  EXPECT_TRUE(defaults->queue[0].payload.is_null());
  EXPECT_FALSE(defaults->results[0].error);
  EXPECT_EQ(defaults->day_count.date, "");
}

class JobQueueLoad : public ::testing::Test {
 protected:
  // The tests write to this path and load_job_engine(), which takes no path, has to find the same
  // file, so it must stay in the directory that env provides.
  std::filesystem::path path() const { return env.exe_dir() / "job_queue.json"; }
  testing::TempEnv env;
  testing::FakeClock clock;
};

TEST_F(JobQueueLoad, MissingInvalidOrSpecialFilesGiveTheEmptyStateWithoutWriting) {
  clock.at(10, 0);
  auto engine = load_job_engine();
  EXPECT_TRUE(engine->state.queue.empty());
  EXPECT_EQ(engine->daily_limit, 50u);
  EXPECT_FALSE(std::filesystem::exists(path()));

  write_text(path(), R"({"queue":[{"type":"x"}]})");
  EXPECT_TRUE(load_job_engine()->state.queue.empty());
  // The rejected text must survive the start unchanged: saving the empty state over it would
  // destroy whatever the file still held.
  EXPECT_EQ(read_text(path()), R"({"queue":[{"type":"x"}]})");

  // A FIFO must not hang the start, and a file beyond the cap is not read.
  std::filesystem::remove(path());
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here.
  ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
  EXPECT_TRUE(load_job_engine()->state.queue.empty());
  std::filesystem::remove(path());
  // /dev/zero never reaches an end, so a read without a bound would not return; the symlink also
  // makes the special file appear under the usual name.
  std::filesystem::create_symlink("/dev/zero", path());
  EXPECT_TRUE(load_job_engine()->state.queue.empty());
}

TEST_F(JobQueueLoad, AStoredDayCountStaysAsReadAndRunningJobsBecomeFailedResults) {
  clock.at(10, 0);
  // Job "a" is running and already has an older successful result, and the day count is nine days
  // behind the clock.
  write_text(path(), R"({"queue":[{"id":"a","status":"running"},{"id":"b"}],)"
                     R"("results":[{"job_id":"a","ok":true,"status":"done"}],"day_count":["2024-05-01",7]})");
  auto engine = load_job_engine();
  const EngineState& s = engine->state;
  ASSERT_EQ(s.queue.size(), 1u);
  EXPECT_EQ(s.queue[0].id, "b");
  // Still one result: the failure replaced the old success of "a" instead of joining it.
  ASSERT_EQ(s.results.size(), 1u);
  EXPECT_EQ(s.results[0].job_id, "a");
  EXPECT_EQ(s.results[0].status, "failed");
  EXPECT_EQ(s.results[0].error, std::optional<std::string>(kInterruptedText));
  EXPECT_EQ(s.results[0].captured_at, "2024-05-10");
  // Loading does not roll the day over, so the count of 7 keeps its old date.
  EXPECT_EQ(s.day_count.date, "2024-05-01");
  EXPECT_EQ(s.day_count.count, 7u);
}

// Settling in one pass gives what storing each interrupted job's result in turn gives: each
// result replaces every earlier one of its job (also duplicates that a hand-edited file may hold)
// and goes last, and the newest 500 stay, trimmed after every job.
TEST(SettleInterruptedJobs, GivesWhatStoringEachResultInTurnGives) {
  // The plain reference version. It takes the state by value, so the caller's copy stays untouched
  // for settle_interrupted_jobs.
  auto one_by_one = [](EngineState s, const std::string& today) {
    std::vector<Job> kept;
    for (Job& job : s.queue) {
      if (job.status != "running") {
        kept.push_back(job);
        continue;
      }
      std::erase_if(s.results, [&](const JobResult& r) { return r.job_id == job.id; });
      s.results.push_back(new_collected_result(job, today, false, "failed", Json::object(), kInterruptedText));
      // Trimming after each job matters when ids repeat. With a limit of 3, stored results x, r, r
      // and running jobs y, then r: the first step leaves r, r, y and the second y, r. Trimming
      // once at the end would keep x, y, r.
      if (s.results.size() > kMaxStoredResults)
        s.results.erase(s.results.begin(), s.results.end() - kMaxStoredResults);
    }
    s.queue = std::move(kept);
    return engine_state_file_text(s);
  };
  struct Case {
    const char* name;
    int stored, jobs;  // numbers of stored results and of queued jobs
    int ids;           // ids are drawn from this many, so that they repeat
    // With 1 the remainder is always 0, so all jobs run; with 1000000 a running job is very
    // unlikely.
    int running_in;    // one job in this many is "running"
  };
  const Case cases[] = {
      {"nothing running", 40, 30, 1000, 1000000},
      {"all running, few ids", 10, 40, 6, 1},
      {"under the limit, some repeats", 200, 150, 300, 2},
      {"crossing the limit", 480, 60, 100000, 1},
      {"over the limit when read", 530, 5, 100000, 1},
      {"over the limit, stored duplicates taken by later jobs", 520, 300, 120, 2},
      {"many more running than kept", 300, 1500, 2000, 1},
  };
  // The fixed seed gives the same states on each run, so a failing round can be repeated.
  std::mt19937 rng(32);
  for (const Case& c : cases) {
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      EngineState s;
      auto id = [&] { return "j" + std::to_string(rng() % c.ids); };
      for (int i = 0; i < c.stored; ++i) {
        Job done;
        done.id = id();
        // The day cycles through 01 to 09, so stored results that share an id can usually be told
        // apart in the text.
        s.results.push_back(new_collected_result(done, "2024-05-0" + std::to_string(1 + i % 9), true, "done",
                                                 Json::object(), std::nullopt));
      }
      for (int i = 0; i < c.jobs; ++i) {
        Job j;
        j.id = id();
        // The type carries the job's place in the queue and is copied into its result, so a mix-up
        // between jobs with the same id shows.
        j.type = "t" + std::to_string(i);
        if (rng() % c.running_in == 0) j.status = "running";
        s.queue.push_back(j);
      }
      // Has to come first, because settle_interrupted_jobs changes s in place.
      std::string expected = one_by_one(s, "2024-05-10");
      settle_interrupted_jobs(s, "2024-05-10");
      EXPECT_EQ(engine_state_file_text(s), expected);
    }
  }
}

TEST_F(JobQueueLoad, AProcessKilledWhileRewritingLeavesAWholeFile) {
  // The parent never adds jobs to this engine, so each forked child starts from its own copy of an
  // empty queue.
  auto engine = std::make_shared<JobEngine>(EngineState{});
  // The file after k jobs were added.
  auto state_text = [](int k) {
    EngineState s;
    for (int i = 0; i < k; ++i) {
      Job j;
      j.id = "job-" + std::to_string(i);
      // 200 such jobs make a file of about 4 MB, which keeps the child busy rewriting when the
      // kill arrives.
      j.payload = std::string(20000, 'x');
      s.queue.push_back(j);
    }
    return engine_state_file_text(s);
  };
  // A child killed before its first save then still leaves a whole file to read.
  write_text(path(), state_text(0));
  std::mt19937 rng(11);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The same ids and payloads as in state_text, so that the file after each save equals
      // state_text(i + 1). The child leaves through _exit, without returning into the test runner
      // it was forked from.
      for (int i = 0; i < 200; ++i) {
        Job j;
        j.id = "job-" + std::to_string(i);
        j.payload = std::string(20000, 'x');
        engine->state.queue.push_back(j);
        job_engine_save(*engine);
      }
      ::_exit(0);
    }
    ::usleep(1000 + rng() % 20000);
    ::kill(pid, SIGKILL);
    // Waiting for the child makes sure that it is gone before the file is read, and leaves no
    // zombie behind.
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::string bytes = read_text(path());
    auto read = engine_state_from_text(bytes);
    ASSERT_TRUE(read.has_value()) << "torn file of " << bytes.size() << " bytes";
    // The number of jobs read tells which save the file belongs to, and its bytes must be exactly
    // that state. A child killed before its first save leaves the previous round's file, which
    // passes as well.
    EXPECT_EQ(bytes, state_text(static_cast<int>(read->queue.size())));
  }
}

}  // namespace
}  // namespace vantorel::jobs
