// The running application as command handlers see it: the shell, the dispatcher, the start-up
// flags and the shared states registered once under their type.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "core/dispatcher.h"
#include "shell.h"

namespace vantorel {

class App {
 public:
  explicit App(platform::Shell& shell) : shell_(&shell), dispatcher_(*this) {}
  // For start-up: the shared states are loaded and the commands registered before the toolkit
  // opens the display; the shell is attached before anything can use it.
  App() : dispatcher_(*this) {}
  void attach_shell(platform::Shell& shell) { shell_ = &shell; }
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App() { stop_threads(); }

  platform::Shell& shell() {
    if (!shell_) throw std::logic_error("the shell is not attached yet");
    return *shell_;
  }
  Dispatcher& dispatcher() { return dispatcher_; }

  // Registers a shared state once under its type.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    states_[std::type_index(typeid(T))] = std::move(state);
  }
  template <class T>
  T* try_state() {
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  template <class T>
  T& state() {
    T* s = try_state<T>();
    if (!s) throw std::logic_error(std::string("state not registered: ") + typeid(T).name());
    return *s;
  }

  // Background threads that use the application (timers that wake now and then and post work to
  // the main thread). Each gets a stop token; stop_threads() asks them all to stop and waits for
  // them, so that none of them outlives the application. A thread must not wait for the main loop.
  void start_thread(std::function<void(std::stop_token)> body) {
    std::lock_guard lock(threads_mutex_);
    threads_.emplace_back(std::move(body));
  }
  // Sleeps for `d` in a thread of start_thread(); false, at once, when the thread is asked to stop.
  bool sleep_for(std::stop_token stop, std::chrono::milliseconds d) {
    std::unique_lock lock(sleep_mutex_);
    wake_.wait_for(lock, stop, d, [] { return false; });
    return !stop.stop_requested();
  }
  void stop_threads() {
    std::vector<std::jthread> running;
    {
      std::lock_guard lock(threads_mutex_);
      running.swap(threads_);
    }
    for (auto& t : running) t.request_stop();
    running.clear();  // joins
  }

 private:
  platform::Shell* shell_ = nullptr;
  Dispatcher dispatcher_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  std::mutex threads_mutex_;
  std::vector<std::jthread> threads_;
  std::mutex sleep_mutex_;
  std::condition_variable_any wake_;
};

}  // namespace vantorel
