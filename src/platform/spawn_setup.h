// What every child process the program starts gets, for the posix_spawn callers of this folder.
#pragma once

#include <spawn.h>

#include <string>
#include <vector>

namespace vantorel::platform {

// The argument vector of a child: argv[0] is the program, then the arguments, then a null.
class SpawnArgv {
 public:
  SpawnArgv(std::string program, const std::vector<std::string>& args);
  SpawnArgv(const SpawnArgv&) = delete;
  SpawnArgv& operator=(const SpawnArgv&) = delete;
  const char* program() const { return store_.front().c_str(); }
  char* const* argv() const { return pointers_.data(); }

 private:
  std::vector<std::string> store_;
  std::vector<char*> pointers_;
};

// Default handling of the signals the program changes and an empty signal mask in the child,
// whatever the program set; `flags` adds further POSIX_SPAWN_* flags.
void reset_child_signals(posix_spawnattr_t& attr, short flags);

}  // namespace vantorel::platform
