/*
 * Converts jobs and results between JSON and structs, builds the results of runs and classifies
 * types and statuses. Reading insists on the required keys and leaves defaults for the optional
 * ones, while writing puts out every field. Readers and writers follow the same declared order;
 * the array form has no keys, so a new field must take the same place in both.
 */
#include "job.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "core/json_read.h"

namespace vantorel::jobs {

namespace {

std::int32_t read_json_i32(const Json& v) {
  if (v.is_number_integer()) {
    // Unsigned values are compared as unsigned: 18446744073709551615 converted to a signed 64-bit
    // number would be -1 and pass the range check.
    bool fits = v.is_number_unsigned()
                    ? v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                    : v.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                          v.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
    if (fits) return static_cast<std::int32_t>(v.get<std::int64_t>());
    throw JsonReadError{"invalid value: " + describe_json_value(v) + ", expected i32"};
  }
  throw_invalid_type(v, "i32");
}

}  // namespace

// Only the id is required. An object with nothing else gives a "queued" job of priority 5 with a
// null payload; an empty id is accepted here and left to the caller.
Job job_from_json(const Json& value) {
  RecordFields f(value, "Job", 6);
  Job job;
  job.id = read_json_string(f.next_required("id"));
  if (const Json* x = f.next("type")) job.type = read_json_string(*x);
  if (const Json* x = f.next("payload")) job.payload = *x;
  if (const Json* x = f.next("priority")) job.priority = read_json_i32(*x);
  if (const Json* x = f.next("status")) job.status = read_json_string(*x);
  if (const Json* x = f.next("created_at")) job.created_at = read_json_string(*x);
  return job;
}

JobResult job_result_from_json(const Json& value) {
  RecordFields f(value, "JobResult", 8);
  JobResult r;
  r.job_id = read_json_string(f.next_required("job_id"));
  if (const Json* x = f.next("type")) r.type = read_json_string(*x);
  r.ok = read_json_bool(f.next_required("ok"));
  r.status = read_json_string(f.next_required("status"));
  if (const Json* x = f.next("data")) r.data = *x;
  // A null and a missing key both mean no error text, which matches the null that
  // job_result_to_json writes.
  if (const Json* x = f.next("error"); x && !x->is_null()) r.error = read_json_string(*x);
  if (const Json* x = f.next("source_mode")) r.source_mode = read_json_string(*x);
  if (const Json* x = f.next("captured_at")) r.captured_at = read_json_string(*x);
  return r;
}

Json job_to_json(const Job& job) {
  Json j = Json::object();
  j["id"] = job.id;
  j["type"] = job.type;
  j["payload"] = job.payload;
  j["priority"] = job.priority;
  j["status"] = job.status;
  j["created_at"] = job.created_at;
  return j;
}

Json job_result_to_json(const JobResult& r) {
  Json j = Json::object();
  j["job_id"] = r.job_id;
  j["type"] = r.type;
  j["ok"] = r.ok;
  j["status"] = r.status;
  j["data"] = r.data;
  j["error"] = r.error ? Json(*r.error) : Json(nullptr);
  j["source_mode"] = r.source_mode;
  j["captured_at"] = r.captured_at;
  return j;
}

JobResult new_collected_result(const Job& job, std::string captured_at, bool ok, std::string status, Json data,
                               std::optional<std::string> error) {
  JobResult r;
  r.job_id = job.id;
  r.type = job.type;
  r.ok = ok;
  r.status = std::move(status);
  r.data = std::move(data);
  r.error = std::move(error);
  r.source_mode = "client_collected";
  r.captured_at = std::move(captured_at);
  return r;
}

std::optional<std::string> job_required_capability(const std::string& type) {
  static const char* const kBrowserTypes[] = {"ai_ask", "fetch_page", "nap_check", "serp_snapshot", "receipt_check",
                                              "competitor_watch"};
  // `type` is a std::string, so this compares the characters, not the pointers, and case matters.
  for (const char* t : kBrowserTypes)
    if (type == t) return std::string("cdp");
  return std::nullopt;
}

// An unknown status counts as unfinished, so a job carrying one stays in the queue.
bool is_finished_status(const std::string& status) {
  return status == "done" || status == "failed" || status == "skipped" || status == "expired";
}

}  // namespace vantorel::jobs
