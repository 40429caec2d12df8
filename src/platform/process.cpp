#include "process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "spawn_setup.h"

extern char** environ;

namespace vantorel::platform {
namespace {

enum class ChildState { running, ended, unknown };

// Looks at the child without reaping it: an ended child stays a zombie, so its process id, and
// with it the id of its process group, cannot be given to another process yet.
ChildState peek(pid_t pid) {
  while (true) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
      return info.si_pid == pid ? ChildState::ended : ChildState::running;
    if (errno == EINTR) continue;
    return ChildState::unknown;  // not our child, or reaped already
  }
}

void reap_blocking(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::optional<pid_t> spawn_process(const std::filesystem::path& path, const std::vector<std::string>& args,
                                   std::string* error) {
  const SpawnArgv argv(path.string(), args);

  // Descriptors are opened close-on-exec; closing every one above the standard streams also
  // covers those that a library opened without it.
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addclosefrom_np(&files, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Own process group.
  posix_spawnattr_setpgroup(&attr, 0);
  reset_child_signals(attr, POSIX_SPAWN_SETPGROUP);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv.program(), &files, &attr, argv.argv(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&files);
  if (rc != 0) {
    if (error) *error = std::strerror(rc);
    return std::nullopt;
  }
  return pid;
}

void terminate_and_reap(pid_t pid, std::chrono::milliseconds grace) {
  if (pid <= 0) return;
  ChildState state = peek(pid);
  if (state == ChildState::unknown) return;
  if (state == ChildState::running) {
    ::kill(pid, SIGTERM);
    auto until = std::chrono::steady_clock::now() + grace;
    while (peek(pid) == ChildState::running && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The child is not reaped yet, so this reaches only its own group: helpers that outlived it,
  // or the whole group when it did not stop in time.
  ::kill(-pid, SIGKILL);
  reap_blocking(pid);
}

void reap_in_background(pid_t pid) {
  if (pid <= 0) return;
  std::thread([pid] { reap_blocking(pid); }).detach();
}

std::optional<std::filesystem::path> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path || name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  std::string all(path);
  std::size_t start = 0;
  while (start <= all.size()) {
    std::size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string dir = all.substr(start, end - start);
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace vantorel::platform
