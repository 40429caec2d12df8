// A unit of collection work and the outcome of one run, as the queue file, the command replies
// and the executor share them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json.h"  // the fields hold whole JSON values, so this header needs the full type

namespace vantorel::jobs {

// Fields in the order they are written.
struct Job {
  std::string id;
  std::string type;
  Json payload;  // any JSON value; null when missing
  std::int32_t priority = 5;
  std::string status = "queued";
  std::string created_at;  // UTC+8 date
};

struct JobResult {
  std::string job_id;
  std::string type;
  bool ok = false;
  std::string status;
  Json data;  // any JSON value; null when missing
  std::optional<std::string> error;
  std::string source_mode;
  std::string captured_at;  // UTC+8 date
};

// Readers accept the object form (keys in any order, unknown keys ignored) and the array form
// (values in declared order). They throw JsonReadError for a missing required key or a value of
// the wrong type.
Job job_from_json(const Json& value);
JobResult job_result_from_json(const Json& value);
Json job_to_json(const Job& job);
Json job_result_to_json(const JobResult& result);

// A result of the executor: job_id and type from the job, source_mode "client_collected".
JobResult new_collected_result(const Job& job, std::string captured_at, bool ok, std::string status, Json data,
                               std::optional<std::string> error);

// The capability a job type needs before it may start: "cdp" for the browser's job types,
// nothing for the others.
std::optional<std::string> job_required_capability(const std::string& type);

// Statuses after which a job leaves the queue.
bool is_finished_status(const std::string& status);

}  // namespace vantorel::jobs
