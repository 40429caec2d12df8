/*
 * Answers the pages' calls to submit, list, take, run and count jobs. A run has three stages: a
 * job is marked and counted under the lock, carried out without it, and its result stored under
 * the lock again. The state is saved after the first and the last stage. Saving takes the engine's
 * mutex itself, so each locked block must end before the save.
 */
#include "job_commands.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/json_read.h"
#include "device/device_info.h"
#include "engine_state.h"
#include "job_worker.h"
#include "platform/app_context.h"

namespace vantorel::jobs {

namespace {

Json jobs_submit(const Args& args, App& app) {
  Json given = args.value_list("jobs");
  std::vector<Job> submitted;
  try {
    // The elements are read before the engine is locked or changed.
    for (const Json& element : given) submitted.push_back(job_from_json(element));
  } catch (const JsonReadError& e) {
    args.fail("jobs", e.reason);
  }
  JobEngine& engine = app.state<JobEngine>();
  std::uint64_t added = 0;
  {
    std::lock_guard lock(engine.mutex);
    EngineState& s = engine.state;
    std::string today = now_utc8().date;
    for (Job& job : submitted) {
      if (job.id.empty()) continue;
      auto same_id = [&](const Job& q) { return q.id == job.id; };
      // The queue already holds the jobs pushed earlier in this loop, so a batch with the same id
      // twice adds it once. An id with a stored result is refused too, until jobs_results takes
      // that result.
      if (std::any_of(s.queue.begin(), s.queue.end(), same_id)) continue;
      if (std::any_of(s.results.begin(), s.results.end(), [&](const JobResult& r) { return r.job_id == job.id; }))
        continue;
      // The reader's default covers only a missing key; a status given as an empty string is
      // filled in here.
      if (job.status.empty()) job.status = "queued";
      if (job.created_at.empty()) job.created_at = today;
      s.queue.push_back(std::move(job));
      ++added;
    }
  }
  if (added > 0) job_engine_save(engine);
  return added;
}

Json jobs_pending(const Args&, App& app) {
  JobEngine& engine = app.state<JobEngine>();
  std::vector<Job> queue;
  {
    std::lock_guard lock(engine.mutex);
    // Copied so that the filtering, sorting and conversion below run without the lock.
    queue = engine.state.queue;
  }
  std::erase_if(queue, [](const Job& j) { return j.status != "queued"; });
  // The stable sort keeps submission order among equals: priorities 5, 9, 5 come out as 9, the
  // first 5, the second 5.
  std::stable_sort(queue.begin(), queue.end(), [](const Job& a, const Job& b) { return a.priority > b.priority; });
  Json reply = Json::array();
  for (const Job& j : queue) reply.push_back(job_to_json(j));
  return reply;
}

Json jobs_results(const Args&, App& app) {
  JobEngine& engine = app.state<JobEngine>();
  std::vector<JobResult> taken;
  {
    std::lock_guard lock(engine.mutex);
    // The swap hands each result out once and leaves an empty list, which also frees the job ids
    // for new submissions.
    taken.swap(engine.state.results);
  }
  job_engine_save(engine);
  Json reply = Json::array();
  for (const JobResult& r : taken) reply.push_back(job_result_to_json(r));
  return reply;
}

Json jobs_usage(const Args&, App& app) {
  JobEngine& engine = app.state<JobEngine>();
  std::uint32_t started = 0;
  {
    std::lock_guard lock(engine.mutex);
    // A count from another day reads as 0; the stored count itself is reset only when a job is
    // next started.
    if (engine.state.day_count.date == now_utc8().date) started = engine.state.day_count.count;
  }
  return Json::array({started, engine.daily_limit});
}

JobResult skipped_result(const Job& job, const std::string& today) {
  JobResult r;
  r.job_id = job.id;
  r.type = job.type;
  r.ok = false;
  r.status = "skipped";
  r.data = Json::object();
  r.error = kNotImplementedText;
  r.source_mode = "not_implemented";
  r.captured_at = today;
  return r;
}

// Marks the next runnable job "running" and counts its start; nothing when the day's limit is
// reached or no job qualifies.
std::optional<Job> start_next_job(JobEngine& engine, const std::vector<std::string>& capabilities) {
  std::lock_guard lock(engine.mutex);
  EngineState& s = engine.state;
  std::string today = now_utc8().date;
  // The day must roll over before the limit is tested, or a full count from yesterday would block
  // today's first job.
  if (s.day_count.date != today) s.day_count = {today, 0};
  if (s.day_count.count >= engine.daily_limit) return std::nullopt;
  for (Job& job : s.queue) {
    if (job.status != "queued") continue;
    auto needed = job_required_capability(job.type);
    // A job whose capability is missing stays queued and is passed over, so it does not hold up
    // those behind it.
    if (needed && std::find(capabilities.begin(), capabilities.end(), *needed) == capabilities.end()) continue;
    job.status = "running";
    ++s.day_count.count;
    // Returns a copy, since the queue may change while the job runs without the lock.
    return job;
  }
  return std::nullopt;
}

void finish_job(JobEngine& engine, const JobResult& result) {
  std::lock_guard lock(engine.mutex);
  EngineState& s = engine.state;
  // The job is looked up again by id because submissions may have moved the queue's elements
  // meanwhile. Its new status decides whether the erase below removes it.
  for (Job& job : s.queue)
    if (job.id == result.job_id) {
      job.status = result.status;
      break;
    }
  store_result(s, result);
  std::erase_if(s.queue, [](const Job& j) { return is_finished_status(j.status); });
}

Json run_once(App& app, const JobExecutor& executor) {
  std::vector<std::string> capabilities = app.state<device::DeviceInfo>().capabilities;
  JobEngine& engine = app.state<JobEngine>();
  std::optional<Job> job = start_next_job(engine, capabilities);
  if (!job) return nullptr;
  // Written as "running" before the work begins, so that after a crash load_job_engine can turn
  // the job into a failed result instead of leaving it to run again.
  job_engine_save(engine);
  JobResult result;
  if (job->type == "ai_ask" || job->type == "fetch_page") {
    try {
      result = executor(*job, jobs_dir());
    } catch (const std::exception& e) {  // the executor reports failures in its result; this is a last guard
      result = new_collected_result(*job, now_utc8().date, false, "failed", Json::object(), e.what());
    }
  } else {
    // Other types get a skipped result, and their start has already been counted against the day's
    // limit.
    result = skipped_result(*job, now_utc8().date);
  }
  finish_job(engine, result);
  job_engine_save(engine);
  return job_result_to_json(result);
}

}  // namespace

void register_job_commands(App& app, JobExecutor executor) {
  Dispatcher& d = app.dispatcher();
  d.add("jobs_submit", jobs_submit);
  d.add("jobs_pending", jobs_pending);
  d.add("jobs_results", jobs_results);
  // The executor is captured by value because the work runs after this handler returns; `app` is
  // captured by reference and must outlive the task.
  d.add_async("job_run_once", [executor](const Args&, App& app, std::shared_ptr<Responder> reply) {
    answer_on_job_worker(reply, [&app, executor] { return run_once(app, executor); });
  });
  d.add("jobs_usage", jobs_usage);
}

}  // namespace vantorel::jobs
