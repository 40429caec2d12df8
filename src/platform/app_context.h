// The running application as command handlers see it: the shell, the dispatcher, the start-up
// flags and the shared states registered once under their type.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>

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

 private:
  platform::Shell* shell_ = nullptr;
  Dispatcher dispatcher_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace vantorel
