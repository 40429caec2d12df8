// Running a short-lived program to its end and collecting what it writes.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantorel::platform {

struct CapturedRun {
  int wait_status = 0;  // as waitpid reports it
  std::string out;      // what it wrote to standard output
  std::string err;      // what it wrote to standard error
};

// Starts `program` (looked up on the PATH when it has no "/") with the given arguments (argv[0]
// not included) and no shell, writes `input` to its standard input and then closes it, collects
// its standard output and standard error (both at once, so that neither pipe can fill up and
// stall it) and waits for it to end. The child
// inherits no descriptor of ours beyond 0-2 and has default signal handling. Returns nullopt with
// the system's error text in *error when the program cannot be started or its output cannot be
// read (the child is still awaited then).
std::optional<CapturedRun> run_captured(const std::string& program, const std::vector<std::string>& args,
                                        const std::string& input, std::string* error);

}  // namespace vantorel::platform
