/*
 * Turns the engine's state into the text of its file and back, bounds the stored results and
 * builds the engine at start. Loading runs from file to strict parse to field reader, and a
 * failure at any of these steps leaves the empty state; jobs still marked "running" are then
 * settled. Saving builds the text under the state lock and writes it after that lock is released.
 * The functions that take an EngineState lock nothing themselves, so once the engine is shared
 * their callers must hold its mutex.
 */
#include "engine_state.h"

#include <iterator>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/fileio.h"
#include "core/json_read.h"
#include "core/paths.h"

namespace vantorel::jobs {

namespace {

// 500 results of up to 6000 characters of answer each stay far below this.
constexpr std::size_t kQueueFileCap = 64u << 20;

// Fields are asked for in declared order, as the array form needs; a missing one keeps its
// default.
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
    // The length is checked before indexing, because reading past the end of a const JSON array is
    // undefined. A valid value looks like ["2024-05-01", 7].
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
  // With the replace handler, invalid UTF-8 in a stored text becomes U+FFFD; the default handler
  // would throw and the save would fail.
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<EngineState> engine_state_from_text(std::string_view text) {
  auto value = parse_json_strict(text);
  if (!value) return std::nullopt;
  try {
    return engine_state_from_json(*value);
  } catch (const JsonReadError&) {
    // One malformed job or result rejects the whole text, so a partly read state never gets out.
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
  std::vector<JobResult> one;
  one.push_back(std::move(result));
  store_results(state, std::move(one));
}

void store_results(EngineState& state, std::vector<JobResult> added) {
  if (added.empty()) return;
  // The stored results followed by the added ones; each added result takes out every earlier one
  // of its job and then the oldest beyond the limit. Marks instead of erasing keep this linear.
  std::vector<JobResult> all = std::move(state.results);
  // With 500 results stored, adding one for a job already among them goes 500, 499, 500 and drops
  // nothing else; adding one for a new job reaches 501 and drops index 0.
  const std::size_t first_added = all.size();
  all.reserve(first_added + added.size());
  std::move(added.begin(), added.end(), std::back_inserter(all));
  std::vector<bool> kept(all.size(), false);
  // The keys are views into the job_id strings inside `all`. They hold because `all` is not
  // resized from here on and its elements are moved out only after the last lookup.
  std::unordered_map<std::string_view, std::vector<std::size_t>> kept_of_job;
  for (std::size_t i = 0; i < first_added; ++i) {
    kept[i] = true;
    kept_of_job[all[i].job_id].push_back(i);
  }
  std::size_t count = first_added;
  // Everything below this index is already unmarked, so it only moves forward and the trimming
  // stays linear over the whole batch.
  std::size_t oldest = 0;
  for (std::size_t i = first_added; i < all.size(); ++i) {
    std::vector<std::size_t>& same_job = kept_of_job[all[i].job_id];
    for (std::size_t earlier : same_job)
      if (kept[earlier]) {
        kept[earlier] = false;
        --count;
      }
    // Earlier indexes of this job are all unmarked by now, so only the new one needs remembering.
    same_job.assign(1, i);
    kept[i] = true;
    ++count;
    for (; count > kMaxStoredResults; ++oldest)
      if (kept[oldest]) {
        kept[oldest] = false;
        --count;
      }
  }
  state.results.clear();
  state.results.reserve(count);
  for (std::size_t i = 0; i < all.size(); ++i)
    if (kept[i]) state.results.push_back(std::move(all[i]));
}

void settle_interrupted_jobs(EngineState& state, const std::string& today) {
  std::vector<Job> kept;
  std::vector<JobResult> interrupted;
  for (Job& job : state.queue) {
    if (job.status == "running")
      interrupted.push_back(new_collected_result(job, today, false, "failed", Json::object(), kInterruptedText));
    else
      kept.push_back(std::move(job));
  }
  state.queue = std::move(kept);
  store_results(state, std::move(interrupted));
}

std::shared_ptr<JobEngine> load_job_engine() {
  EngineState state;
  // No lock is needed, as nobody else has the engine yet. The settled state is not written here;
  // it reaches the disk with the next save.
  if (auto path = job_queue_path())
    if (auto text = read_file(*path, nullptr, kQueueFileCap))
      if (auto read = engine_state_from_text(*text)) state = std::move(*read);
  settle_interrupted_jobs(state, now_utc8().date);
  return std::make_shared<JobEngine>(std::move(state));
}

void job_engine_save(JobEngine& engine) {
  // Taken before the state lock, and held from building the text to the end of the write. A second
  // save therefore builds its text only after the first has finished writing.
  std::lock_guard save(engine.save_mutex);
  std::string text;
  {
    std::lock_guard lock(engine.mutex);
    text = engine_state_file_text(engine.state);
  }
  if (auto path = job_queue_path()) (void)write_file_atomic(*path, text);
}

}  // namespace vantorel::jobs
