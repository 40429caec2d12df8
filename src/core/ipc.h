// One command call from a page and the way it is answered, as the shell hands them to the core.
#pragma once

#include <memory>
#include <string>

namespace vantorel {

struct IpcCall {
  std::string name;
  std::string args_json;       // the argument object as JSON text
  bool bytes_payload = false;  // the page sent raw bytes instead of a JSON object
  std::string window_label;    // "main", "settings", ...
};

// Answers one call exactly once, from any thread; the shell moves the answer to the main thread.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void ok(std::string reply_json) = 0;  // JSON text of the reply value
  virtual void error(std::string text) = 0;     // the page's call fails with this text
};

}  // namespace vantorel
