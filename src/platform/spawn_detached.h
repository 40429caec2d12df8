// Starting another program without waiting for it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantorel::platform {

// Starts argv[0] (looked up on the PATH when it has no "/") with the given arguments in a session
// of its own: standard input from /dev/null, no descriptor of ours beyond 0-2, default signal
// handling. The child is not awaited; a background thread reaps it when it ends. Returns the
// system's error text when the program cannot be started.
std::optional<std::string> spawn_detached(const std::vector<std::string>& argv);

}  // namespace vantorel::platform
