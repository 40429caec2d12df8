// The job commands through the dispatcher, with a recording executor in place of the browser.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "device/device_info.h"
#include "job_engine/engine_state.h"
#include "job_engine/job_commands.h"
#include "notify_center/notify_fixture.h"
#include "platform/app_context.h"
#include "platform/fake_shell.h"
#include "support/temp_env.h"

namespace vantorel::jobs {
namespace {

using testing::read_text;

// Runs the commands against a fake shell, a fake clock and a temporary program folder. `app` is
// declared after `shell` because it is built on it, and the clock is set before the engine loads,
// so the dates are fixed from the start.
class JobCommands : public ::testing::Test {
 protected:
  JobCommands() {
    clock.at(10, 0);
    app.manage(load_job_engine());
    auto device = std::make_shared<device::DeviceInfo>();
    device->capabilities = {"notify", "job_runner", "edge", "cdp"};
    app.manage(device);
    // Stands in for the executor: it notes which job ran and with which folder, then reports
    // success. A job missing from `ran` was therefore finished without the executor.
    register_job_commands(app, [this](const Job& job, const std::filesystem::path& base) {
      ran.push_back(job.id);
      bases.push_back(base);
      return new_collected_result(job, "2024-05-10", true, "done", Json::object(), std::nullopt);
    });
  }

  // A failed call marks the test as failed but returns null, so the remaining checks still run.
  Json call(const std::string& name, const std::string& args = "{}") {
    auto r = app.dispatcher().call(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.error;
    return r.ok ? r.value() : Json();
  }
  std::string error(const std::string& name, const std::string& args) {
    auto r = app.dispatcher().call(name, args);
    EXPECT_FALSE(r.ok);
    return r.error;
  }
  // Takes the array as JSON text and wraps it: [{"id":"a"}] is sent as {"jobs":[{"id":"a"}]}.
  Json submit(const std::string& jobs) { return call("jobs_submit", R"({"jobs":)" + jobs + "}"); }
  // Queued jobs carry their id under "id" and results under "job_id", hence the key.
  std::vector<std::string> ids(const Json& list, const char* key = "id") {
    std::vector<std::string> out;
    for (const Json& j : list) out.push_back(j[key]);
    return out;
  }
  std::filesystem::path queue_file() const { return env.exe_dir() / "job_queue.json"; }
  // Changes the shared device record in place, so the next command sees the new list without a
  // reload.
  void set_capabilities(std::vector<std::string> caps) { app.state<device::DeviceInfo>().capabilities = std::move(caps); }

  testing::TempEnv env;
  testing::FakeClock clock;
  platform::FakeShell shell;
  App app{shell};
  std::vector<std::string> ran;
  std::vector<std::filesystem::path> bases;
};

TEST_F(JobCommands, SubmitSkipsEmptyAndKnownIdsAndFillsDefaults) {
  EXPECT_EQ(call("jobs_submit", R"({"jobs":[]})"), 0);
  EXPECT_FALSE(std::filesystem::exists(queue_file()));
  // Of four entries two are stored: the second "a" repeats an id from the same call, and the empty
  // id is skipped without an error. "d" keeps the status and date it came with.
  EXPECT_EQ(submit(R"([{"id":"a","type":"nap_check"},{"id":"a"},{"id":""},{"id":"d","status":"done","created_at":"x"}])"), 2);
  Json file = Json::parse(read_text(queue_file()));
  ASSERT_EQ(file["queue"].size(), 2u);
  EXPECT_EQ(file["queue"][0].dump(),
            R"({"id":"a","type":"nap_check","payload":null,"priority":5,"status":"queued","created_at":"2024-05-10"})");
  EXPECT_EQ(file["queue"][1]["status"], "done");
  EXPECT_EQ(file["queue"][1]["created_at"], "x");
  EXPECT_EQ(submit(R"([{"id":"a"}])"), 0);

  // One element without an id rejects the whole call.
  EXPECT_EQ(error("jobs_submit", R"({"jobs":[{"id":"z"},{"type":"x"}]})"),
            "invalid args `jobs` for command `jobs_submit`: missing field `id`");
  EXPECT_EQ(error("jobs_submit", R"({"jobs":{}})").rfind("invalid args `jobs` for command `jobs_submit`", 0), 0u);
  // "z" is absent although it was valid, so the rejected call stored nothing; "d" is absent
  // because it is already done.
  EXPECT_EQ(ids(call("jobs_pending")), (std::vector<std::string>{"a"}));
}

TEST_F(JobCommands, PendingOrdersByPriorityAndTheRunnerTakesQueueOrder) {
  submit(R"([{"id":"J1","type":"ai_ask","priority":1},{"id":"J2","type":"ai_ask","priority":9},)"
         R"({"id":"J3","type":"fetch_page","priority":5},{"id":"J4","type":"ai_ask","priority":9}])");
  // Higher priority comes first, and J2 and J4, both 9, keep their queue order. The runner ignores
  // this and starts J1, the lowest.
  EXPECT_EQ(ids(call("jobs_pending")), (std::vector<std::string>{"J2", "J4", "J3", "J1"}));
  Json result = call("job_run_once");
  EXPECT_EQ(result["job_id"], "J1");
  EXPECT_EQ(ran, (std::vector<std::string>{"J1"}));
  EXPECT_EQ(bases.at(0), env.exe_dir() / "jobs");
  EXPECT_EQ(ids(call("jobs_pending")), (std::vector<std::string>{"J2", "J4", "J3"}));
  // The stored result blocks the id until it is taken.
  EXPECT_EQ(submit(R"([{"id":"J1"}])"), 0);
  EXPECT_EQ(ids(call("jobs_results"), "job_id"), (std::vector<std::string>{"J1"}));
  // Reading the results takes them away, which is why the same id is accepted again below.
  EXPECT_EQ(call("jobs_results"), Json::array());
  EXPECT_EQ(submit(R"([{"id":"J1"}])"), 1);
}

TEST_F(JobCommands, CapabilitiesDecideWhichJobMayStart) {
  set_capabilities({"notify", "job_runner"});
  submit(R"([{"id":"f","type":"fetch_page"},{"id":"n","type":"nap_check"},{"id":"o","type":"report"}])");
  // "f" and "n" stay queued without the browser capabilities, so "o" runs although it came last.
  // Its type has no executor here and gives a skipped result.
  Json r = call("job_run_once");
  EXPECT_EQ(r.dump(), R"({"job_id":"o","type":"report","ok":false,"status":"skipped","data":{},)"
                      R"("error":"第 1 块只交付骨架，采集执行器在第 2 块实现","source_mode":"not_implemented",)"
                      R"("captured_at":"2024-05-10"})");
  // Null means that no waiting job may start now, not that the queue is empty.
  EXPECT_EQ(call("job_run_once"), Json(nullptr));
  EXPECT_TRUE(ran.empty());

  set_capabilities({"notify", "job_runner", "edge", "cdp"});
  Json nap = call("job_run_once");
  EXPECT_EQ(nap["job_id"], "f");  // queue order: the fetch job waited first
  Json skipped = call("job_run_once");
  EXPECT_EQ(skipped["job_id"], "n");
  EXPECT_EQ(skipped["status"], "skipped");
  // Skipped jobs use up the daily allowance as well: "o", "f" and "n" make three.
  EXPECT_EQ(call("jobs_usage"), Json::parse("[3,50]"));
  EXPECT_EQ(Json::parse(read_text(queue_file()))["queue"], Json::array());
}

TEST_F(JobCommands, FiftyStartsADayThenNullUntilTheNextDay) {
  EXPECT_EQ(call("jobs_usage"), Json::parse("[0,50]"));
  EXPECT_EQ(call("job_run_once"), Json(nullptr));
  EXPECT_FALSE(std::filesystem::exists(queue_file()));  // an empty queue writes nothing

  Json jobs = Json::array();
  // Two more than the daily limit: n0 to n49 start, and n50 and n51 must still be waiting
  // afterwards.
  for (int i = 0; i < 52; ++i) jobs.push_back({{"id", "n" + std::to_string(i)}, {"type", "nap_check"}});
  submit(jobs.dump());
  for (int i = 0; i < 50; ++i) ASSERT_EQ(call("job_run_once")["job_id"], "n" + std::to_string(i));
  EXPECT_EQ(call("job_run_once"), Json(nullptr));
  EXPECT_EQ(call("jobs_usage"), Json::parse("[50,50]"));
  EXPECT_EQ(call("jobs_pending").size(), 2u);

  clock.advance(24 * 3600);
  // The count is back to 0 before any job has run on the new day, so reading it already takes the
  // date into account.
  EXPECT_EQ(call("jobs_usage"), Json::parse("[0,50]"));
  EXPECT_EQ(call("job_run_once")["job_id"], "n50");
  EXPECT_EQ(call("jobs_usage"), Json::parse("[1,50]"));
}

TEST_F(JobCommands, FinishedJobsAreNeverRunAndArePrunedByTheNextRun) {
  submit(R"([{"id":"old","status":"done"},{"id":"new","type":"ai_ask"}])");
  EXPECT_TRUE(call("jobs_pending").empty() == false);
  EXPECT_EQ(call("job_run_once")["job_id"], "new");
  // Both are gone: "new" because it ran, and "old" because the run cleared it out without starting
  // it.
  EXPECT_EQ(Json::parse(read_text(queue_file()))["queue"], Json::array());
  EXPECT_EQ(ran, (std::vector<std::string>{"new"}));
}

TEST_F(JobCommands, AtMostFiveHundredResultsAreKept) {
  // A reference to the live state, so results can be put in directly and the effect of the run is
  // visible in the same object.
  EngineState& s = app.state<JobEngine>().state;
  for (int i = 0; i < 500; ++i) {
    JobResult r;
    r.job_id = "r" + std::to_string(i);
    s.results.push_back(r);
  }
  submit(R"([{"id":"last","type":"ai_ask"}])");
  call("job_run_once");
  ASSERT_EQ(s.results.size(), 500u);
  // The run adds result number 501, and the oldest, r0, is dropped to make room.
  EXPECT_EQ(s.results.front().job_id, "r1");
  EXPECT_EQ(s.results.back().job_id, "last");
}

}  // namespace
}  // namespace vantorel::jobs
