#include "process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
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

// The children of spawn_process that the program still has to end: a child leaves the set before
// it is reaped, so an id in the set always names that child and its group. Once the program ends
// them at its exit, no further child is started. Never destroyed: threads may use it until _exit.
struct StartedChildren {
  std::mutex mutex;
  std::set<pid_t> pids;
  bool closed = false;
};

StartedChildren& started_children() {
  static auto* children = new StartedChildren;
  return *children;
}

void forget_child(pid_t pid) {
  StartedChildren& c = started_children();
  std::lock_guard lock(c.mutex);
  c.pids.erase(pid);
}

// Asks each child that still runs to stop (SIGTERM), waits up to `grace` for all of them, then
// kills what is left of their groups (SIGKILL). The children are not reaped here, so their ids
// and group ids still name them; an id that names no unreaped child of ours is left alone.
void stop_then_kill(std::vector<pid_t> pids, std::chrono::milliseconds grace) {
  std::erase_if(pids, [](pid_t p) { return peek(p) == ChildState::unknown; });
  auto running = [&] {
    return std::any_of(pids.begin(), pids.end(), [](pid_t p) { return peek(p) == ChildState::running; });
  };
  for (pid_t p : pids)
    if (peek(p) == ChildState::running) ::kill(p, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + grace;
  while (running() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // This reaches only each child's own group: helpers that outlived it, or the whole group when
  // it did not stop in time.
  for (pid_t p : pids) ::kill(-p, SIGKILL);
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
  int rc = ECANCELED;
  {
    // Started and noted in one step, so that the program's exit never misses a child.
    StartedChildren& c = started_children();
    std::lock_guard lock(c.mutex);
    if (!c.closed) rc = ::posix_spawn(&pid, argv.program(), &files, &attr, argv.argv(), environ);
    if (rc == 0) c.pids.insert(pid);
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&files);
  if (rc != 0) {
    if (error) *error = rc == ECANCELED ? "程序正在退出" : std::strerror(rc);
    return std::nullopt;
  }
  return pid;
}

void terminate_and_reap(pid_t pid, std::chrono::milliseconds grace) {
  if (pid <= 0 || peek(pid) == ChildState::unknown) return;
  stop_then_kill({pid}, grace);
  forget_child(pid);
  reap_blocking(pid);
}

void reap_in_background(pid_t pid) {
  if (pid <= 0) return;
  forget_child(pid);
  std::thread([pid] { reap_blocking(pid); }).detach();
}

void end_started_children(std::chrono::milliseconds grace) {
  StartedChildren& c = started_children();
  std::lock_guard lock(c.mutex);
  c.closed = true;
  stop_then_kill(std::vector<pid_t>(c.pids.begin(), c.pids.end()), grace);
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
