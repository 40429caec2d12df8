// The anchor side of the collection benchmark: collect_playwright.js running beside the program
// on the same browser, told one ask at a time on its standard input and answering each with one
// line of JSON on its standard output.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace vantorel::bench {

class AnchorProcess {
 public:
  // Starts `node script args...` and waits for its first line ({"ready": true, ...}), which
  // *greeting receives. nullptr with the reason in *error when it cannot start or does not greet.
  static std::unique_ptr<AnchorProcess> start(const std::string& script, const std::vector<std::string>& args,
                                              Json* greeting, std::string* error);
  // Ends the input (the script then disconnects and exits) and reaps the process.
  ~AnchorProcess();
  AnchorProcess(const AnchorProcess&) = delete;
  AnchorProcess& operator=(const AnchorProcess&) = delete;

  // Writes the line and returns the JSON line that answers it; nullopt when the process ended.
  std::optional<Json> request(const std::string& line);

 private:
  AnchorProcess(pid_t pid, std::FILE* to, std::FILE* from) : pid_(pid), to_(to), from_(from) {}
  std::optional<Json> read_line();

  pid_t pid_;
  std::FILE* to_;
  std::FILE* from_;
};

}  // namespace vantorel::bench
