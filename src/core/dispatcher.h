// Routes every command call from a page to the handler registered under its exact name.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "command.h"
#include "ipc.h"
#include "json.h"

namespace vantorel {

class App;

// Synchronous handler: runs to completion on the main thread inside the call. Returns the reply
// value; throws CommandError (or anything else, whose what() becomes the text) to fail.
using SyncHandler = std::function<Json(const Args&, App&)>;
// Asynchronous handler: takes the call over and answers it later, exactly once, from any thread.
using AsyncHandler =
    std::function<void(const Args&, App&, std::shared_ptr<Responder>)>;

// Answers a call with the value `work` returns, or with the text of what it throws (a
// CommandError's text, else what()): for asynchronous handlers that finish on another thread.
void answer_with(Responder& reply, const std::function<Json()>& work);

// The text every page gets for a name that names no command.
std::string command_not_found(const std::string& name);

class Dispatcher {
 public:
  explicit Dispatcher(App& app) : app_(app) {}

  void add(const std::string& name, SyncHandler handler);
  void add_async(const std::string& name, AsyncHandler handler);
  bool knows(const std::string& name) const;

  // The shell's entry point: false when the name names no command (the call is left unanswered).
  bool dispatch(const IpcCall& call, std::shared_ptr<Responder> reply);

  // For tests and benchmarks: runs a call with JSON arguments and waits for its answer
  // (unknown names answer with the not-found text, as the shell does).
  struct Result {
    bool ok = false;
    std::string reply_json;  // set when ok
    std::string error;       // set when not ok
    Json value() const;      // parsed reply_json
  };
  Result call(const std::string& name, const std::string& args_json = "{}");
  Result call(const std::string& name, const Json& args);

 private:
  struct Entry {
    SyncHandler sync;
    AsyncHandler async;
  };
  App& app_;
  std::unordered_map<std::string, Entry> handlers_;
};

}  // namespace vantorel
