/*
 * Passes step durations to one process-wide listener. The atomic flag mirrors whether it is set,
 * and g_mutex is held during its calls. A listener must therefore not call report_step or
 * set_step_listener, which would lock g_mutex again.
 */
#include "step_timing.h"

#include <atomic>
#include <mutex>

namespace vantorel {

namespace {

std::atomic<bool> g_listening{false};
std::mutex g_mutex;  // guards the listener and serialises its calls

StepListener& listener() {
  static StepListener l;
  return l;
}

}  // namespace

void set_step_listener(StepListener l) {
  std::lock_guard<std::mutex> lock(g_mutex);
  listener() = std::move(l);
  g_listening.store(static_cast<bool>(listener()), std::memory_order_relaxed);
}

void report_step(std::string_view step, StepDuration took) {
  if (!g_listening.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  // Checked again because the listener may have been cleared before the lock was taken.
  if (listener()) listener()(step, took);
}

StepTimer::StepTimer(std::string_view name)
    : name_(name), active_(g_listening.load(std::memory_order_relaxed)) {
  if (active_) start_ = std::chrono::steady_clock::now();
}

StepTimer::~StepTimer() {
  if (active_) report_step(name_, std::chrono::steady_clock::now() - start_);
}

}  // namespace vantorel
