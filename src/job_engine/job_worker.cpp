/*
 * Runs posted tasks one by one on a single thread, fed by a queue that the mutex guards together
 * with the stop flag.
 */
#include "job_worker.h"

#include <nlohmann/json.hpp>

#include "core/command.h"
#include "core/dispatcher.h"

namespace vantorel::jobs {

// The thread is the last member declared, so the mutex, condition and queue exist before it starts
// using them.
JobWorker::JobWorker() : thread_([this] { run(); }) {}

JobWorker::~JobWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void JobWorker::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void JobWorker::run() {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      // Stopping alone does not end the loop; waiting tasks are run first.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs unlocked, so a task may post another.
    task();
  }
}

JobWorker& job_worker() {
  static JobWorker* worker = new JobWorker();  // never ended: the program leaves through _exit
  return *worker;
}

void answer_on_job_worker(std::shared_ptr<Responder> reply, std::function<Json()> work) {
  job_worker().post([reply = std::move(reply), work = std::move(work)] { answer_with(*reply, work); });
}

}  // namespace vantorel::jobs
