/*
 * Tasks pass through a deque to one worker thread. mutex_ guards the deque and both flags. The
 * worker and idle waiters share changed_, so every notification wakes all of them.
 */
#include "serial_queue.h"

namespace vantorel {

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SerialQueue::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  changed_.notify_all();
}

void SerialQueue::wait_idle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return tasks_.empty() && !busy_; });
}

void SerialQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !tasks_.empty() || ending_; });
    // Testing for emptiness rather than ending_ lets the remaining tasks drain first.
    if (tasks_.empty()) return;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    busy_ = true;
    // Unlocked so that a task can post more; busy_ holds wait_idle back meanwhile.
    lock.unlock();
    try {
      task();
    } catch (...) {
      // a task answers for its own failures; the queue goes on with the next
    }
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace vantorel
