/*
 * Prepares the argument array and signal attributes that posix_spawn callers pass on.
 */
#include "spawn_setup.h"

#include <signal.h>

namespace vantorel::platform {

SpawnArgv::SpawnArgv(std::string program, const std::vector<std::string>& args) {
  store_.reserve(args.size() + 1);
  store_.push_back(std::move(program));
  store_.insert(store_.end(), args.begin(), args.end());
  // Pointers are taken only once store_ is complete: a growing vector could move its strings and
  // leave them dangling.
  for (auto& a : store_) pointers_.push_back(a.data());
  pointers_.push_back(nullptr);
}

void reset_child_signals(posix_spawnattr_t& attr, short flags) {
  sigset_t defaults, empty;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // setflags replaces the whole flag set, so a later call would drop these two.
  posix_spawnattr_setflags(&attr, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
}

}  // namespace vantorel::platform
