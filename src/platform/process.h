// Child processes for programs that the core starts and may have to end again (the browser).
// A child runs in its own process group, so that it and every process it starts can be ended
// together, and it inherits only the standard streams: every descriptor the program opens itself
// is close-on-exec.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::platform {

// Starts the program file at `path` with the given arguments (argv[0] not included), with the
// caller's environment, working folder and standard streams. Returns the process id, or the
// system's error text (for example when the file is missing or not executable) in *error; after
// end_started_children, "程序正在退出". The child is the program's to end: by terminate_and_reap,
// or at the program's exit by end_started_children, unless reap_in_background lets it go.
std::optional<pid_t> spawn_process(const std::filesystem::path& path, const std::vector<std::string>& args,
                                   std::string* error);

// Ends a child and its process group and reaps it: asks the child to stop (SIGTERM), waits up to
// `grace` for it to end, then kills what is left of its group (SIGKILL) and waits for the child
// without a time limit. Failures are ignored.
void terminate_and_reap(pid_t pid, std::chrono::milliseconds grace);

// Lets a child run on by itself, past the program's exit: a background thread reaps it whenever
// it ends.
void reap_in_background(pid_t pid);

// For the program's exit: ends every child of spawn_process that is still the program's to end,
// with the steps of terminate_and_reap, the waits side by side, but without reaping them (the
// program is about to leave). From then on spawn_process starts nothing.
void end_started_children(std::chrono::milliseconds grace);

// The first executable regular file named `name` in the folders of PATH.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

}  // namespace vantorel::platform
