// The job engine's shared state: the queue, the stored results and the day's start count, kept in
// job_queue.json in the executable's folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "job.h"

namespace vantorel::jobs {

struct DayCount {
  std::string date;  // UTC+8 date of the count
  std::uint32_t count = 0;
};

struct EngineState {
  std::vector<Job> queue;         // submission order
  std::vector<JobResult> results; // oldest first
  DayCount day_count;
};

// Registered once with the application. `mutex` guards `state`; `daily_limit` is fixed.
struct JobEngine {
  explicit JobEngine(EngineState s, std::uint32_t limit = kDailyLimit) : state(std::move(s)), daily_limit(limit) {}
  static constexpr std::uint32_t kDailyLimit = 50;

  std::mutex mutex;
  EngineState state;
  const std::uint32_t daily_limit;
  // Serialises whole saves, so the file never ends on an older state than one already written.
  std::mutex save_mutex;
};

// The text of job_queue.json: two-space indentation, no line feed at the end.
std::string engine_state_file_text(const EngineState& state);
// Reads the file's content strictly; nullopt when it is not one EngineState value.
std::optional<EngineState> engine_state_from_text(std::string_view text);

// <executable's folder>/job_queue.json, or nothing when that folder is unknown.
std::optional<std::filesystem::path> job_queue_path();
// <executable's folder>/jobs, or <temporary folder>/vantorel-jobs; not created here.
std::filesystem::path jobs_dir();

// The engine from job_queue.json (the empty state when the file is missing or invalid). Jobs that a
// previous run left "running" were cut off when that process ended: each becomes a failed result
// (kInterruptedText) and leaves the queue, so its id is free again once the result is taken.
std::shared_ptr<JobEngine> load_job_engine();
inline constexpr const char* kInterruptedText = "作业运行中程序已退出，作业未完成";
// Replaces any stored result of the same job by this one, appended last; keeps the newest 500.
inline constexpr std::size_t kMaxStoredResults = 500;
void store_result(EngineState& state, JobResult result);
// The same as storing each of `added` in turn, in time linear in the results held and added.
void store_results(EngineState& state, std::vector<JobResult> added);
// Turns the state's "running" jobs into failed results dated `today`.
void settle_interrupted_jobs(EngineState& state, const std::string& today);

// Writes job_queue.json whole (atomic replace); takes the engine's lock itself, so callers must not
// hold it. A failed write is ignored.
void job_engine_save(JobEngine& engine);

}  // namespace vantorel::jobs
