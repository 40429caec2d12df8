#include "engine_state.h"

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/fileio.h"
#include "core/json_read.h"
#include "core/paths.h"

namespace vantorel::jobs {

namespace {

// 500 results of up to 6000 characters of answer each stay far below this.
constexpr std::size_t kQueueFileCap = 64u << 20;

EngineState engine_state_from_json(const Json& value) {
  RecordFields f(value, "EngineState", 3);
  EngineState s;
  if (const Json* x = f.next("queue")) {
    if (!x->is_array()) throw_invalid_type(*x, "a sequence");
    for (const Json& j : *x) s.queue.push_back(job_from_json(j));
  }
  if (const Json* x = f.next("results")) {
    if (!x->is_array()) throw_invalid_type(*x, "a sequence");
    for (const Json& r : *x) s.results.push_back(job_result_from_json(r));
  }
  if (const Json* x = f.next("day_count")) {
    if (!x->is_array()) throw_invalid_type(*x, "a tuple of size 2");
    if (x->size() != 2) throw JsonReadError{"invalid length " + std::to_string(x->size()) + ", expected a tuple of size 2"};
    s.day_count.date = read_json_string((*x)[0]);
    s.day_count.count = read_json_u32((*x)[1]);
  }
  return s;
}

}  // namespace

std::string engine_state_file_text(const EngineState& state) {
  Json queue = Json::array();
  for (const Job& j : state.queue) queue.push_back(job_to_json(j));
  Json results = Json::array();
  for (const JobResult& r : state.results) results.push_back(job_result_to_json(r));
  Json j = Json::object();
  j["queue"] = std::move(queue);
  j["results"] = std::move(results);
  j["day_count"] = Json::array({state.day_count.date, state.day_count.count});
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<EngineState> engine_state_from_text(std::string_view text) {
  auto value = parse_json_strict(text);
  if (!value) return std::nullopt;
  try {
    return engine_state_from_json(*value);
  } catch (const JsonReadError&) {
    return std::nullopt;
  }
}

std::optional<std::filesystem::path> job_queue_path() {
  auto dir = exe_dir();
  if (!dir) return std::nullopt;
  return *dir / "job_queue.json";
}

std::filesystem::path jobs_dir() {
  if (auto dir = exe_dir()) return *dir / "jobs";
  std::error_code ec;
  return std::filesystem::temp_directory_path(ec) / "vantorel-jobs";
}

void store_result(EngineState& state, JobResult result) {
  std::erase_if(state.results, [&](const JobResult& r) { return r.job_id == result.job_id; });
  state.results.push_back(std::move(result));
  if (state.results.size() > kMaxStoredResults)
    state.results.erase(state.results.begin(), state.results.end() - kMaxStoredResults);
}

void settle_interrupted_jobs(EngineState& state, const std::string& today) {
  std::vector<Job> kept;
  for (Job& job : state.queue) {
    if (job.status != "running") {
      kept.push_back(std::move(job));
      continue;
    }
    store_result(state, new_collected_result(job, today, false, "failed", Json::object(), kInterruptedText));
  }
  state.queue = std::move(kept);
}

std::shared_ptr<JobEngine> load_job_engine() {
  EngineState state;
  if (auto path = job_queue_path())
    if (auto text = read_file(*path, nullptr, kQueueFileCap))
      if (auto read = engine_state_from_text(*text)) state = std::move(*read);
  settle_interrupted_jobs(state, now_utc8().date);
  return std::make_shared<JobEngine>(std::move(state));
}

void job_engine_save(JobEngine& engine) {
  std::lock_guard save(engine.save_mutex);
  std::string text;
  {
    std::lock_guard lock(engine.mutex);
    text = engine_state_file_text(engine.state);
  }
  if (auto path = job_queue_path()) (void)write_file_atomic(*path, text);
}

}  // namespace vantorel::jobs
