// Work that must happen in the order it was asked for, off the caller's thread: one thread of its
// own runs the tasks one after another.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vantorel {

class SerialQueue {
 public:
  SerialQueue() = default;
  // Runs what is still queued, then ends the thread.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // Queues a task behind every task queued before it; the thread starts with the first task.
  void post(std::function<void()> task);
  // Returns once every task queued before the call has run.
  void wait_idle();

 private:
  void run();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  bool busy_ = false;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace vantorel
