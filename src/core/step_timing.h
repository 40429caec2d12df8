// Where the time of a piece of work goes: code marks its steps, and a listener, when one is set,
// hears each step's name and duration. The program never sets one; the collection benchmark does,
// to see which step of an ask is slow. Without a listener a step costs one relaxed atomic load.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

namespace vantorel {

using StepDuration = std::chrono::steady_clock::duration;
using StepListener = std::function<void(std::string_view step, StepDuration took)>;

// Replaces the listener; an empty one stops the reporting. The listener is called on the thread
// that did the step, one call at a time.
void set_step_listener(StepListener listener);

// Hands a measured step to the listener, if any.
void report_step(std::string_view step, StepDuration took);

// Reports the time from its making to its destruction as the step `name`.
class StepTimer {
 public:
  explicit StepTimer(std::string_view name);
  ~StepTimer();
  StepTimer(const StepTimer&) = delete;
  StepTimer& operator=(const StepTimer&) = delete;

 private:
  std::string_view name_;
  std::chrono::steady_clock::time_point start_;
  bool active_;
};

// Runs fn as the step `name` and returns what it returns.
template <class Fn>
auto timed_step(std::string_view name, Fn&& fn) {
  StepTimer step(name);
  return fn();
}

}  // namespace vantorel
