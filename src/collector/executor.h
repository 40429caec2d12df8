// Carries out one job in a local browser: "fetch_page" reads a web page, "ai_ask" asks an AI chat
// platform a question and captures the answer, its cited links, the page address and a
// screenshot. Every failure comes back inside the result; the call blocks until the job is done.
#pragma once

#include <filesystem>

#include "job_engine/job.h"

namespace vantorel::collector {

inline constexpr const char* kNoInputText = "未找到输入框（可能页面未就绪或需要登录）";
inline constexpr std::size_t kAnswerChars = 6000;
inline constexpr std::size_t kFetchTextChars = 8000;

// base: the jobs folder; screenshots go to its "shots" folder.
jobs::JobResult execute_job(const jobs::Job& job, const std::filesystem::path& base);

}  // namespace vantorel::collector
