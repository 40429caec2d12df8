// The job engine's commands for the pages: jobs_submit, jobs_pending, jobs_results, job_run_once,
// jobs_usage.
#pragma once

#include <filesystem>
#include <functional>

#include "job.h"

namespace vantorel {
class App;
namespace jobs {

// Carries out one job of a type the executor knows, with its output under the given folder.
using JobExecutor = std::function<JobResult(const Job& job, const std::filesystem::path& base)>;

// The texts of the result of a job type that nothing carries out.
inline constexpr const char* kNotImplementedText = "第 1 块只交付骨架，采集执行器在第 2 块实现";

// Needs the JobEngine and the DeviceInfo registered. job_run_once runs its job on the job worker,
// so the window and the other commands go on meanwhile; it answers when the job has ended.
void register_job_commands(App& app, JobExecutor executor);

}  // namespace jobs
}  // namespace vantorel
