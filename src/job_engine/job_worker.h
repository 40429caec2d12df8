// The one thread that runs browser work (collections, probes, self-tests, queued jobs), one task at
// a time in the order given, so the window and every other command stay responsive meanwhile.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/ipc.h"
#include "core/json.h"

namespace vantorel::jobs {

class JobWorker {
 public:
  JobWorker();
  // Runs the tasks still waiting, then ends the thread.
  ~JobWorker();
  JobWorker(const JobWorker&) = delete;
  JobWorker& operator=(const JobWorker&) = delete;

  // Queues a task; it runs after every task posted before it. A task must not throw.
  void post(std::function<void()> task);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

// The program's one worker, started on first use and kept for the life of the process.
JobWorker& job_worker();

// Runs `work` on the job worker and answers the call with its value, or with the text of the
// CommandError (or other exception) it throws.
void answer_on_job_worker(std::shared_ptr<Responder> reply, std::function<Json()> work);

}  // namespace vantorel::jobs
