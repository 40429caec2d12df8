#include "run_captured.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "core/fileio.h"
#include "spawn_setup.h"

extern char** environ;

namespace vantorel::platform {
namespace {

// Owns one descriptor.
class Fd {
 public:
  Fd() = default;
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// A pipe whose ends are close-on-exec; the child gets its end through dup2.
bool make_pipe(Fd& read_end, Fd& write_end, std::string* error) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    if (error) *error = system_error_text(errno);
    return false;
  }
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

// Writing to a child that closed its input must not raise SIGPIPE in the program: the signal is
// blocked on this thread while feeding and a pending one is taken back afterwards.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeBlock() {
    if (!was_pending_) {
      timespec zero{};
      while (sigtimedwait(&pipe_, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t pipe_{}, old_{};
  bool was_pending_ = false;
};

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 0;
  }
  return status;
}

// Reads what is there; closes the descriptor at the end of the stream.
std::optional<std::string> drain(Fd& fd, std::string& into) {
  char buf[65536];
  ssize_t n = ::read(fd.get(), buf, sizeof buf);
  if (n > 0) into.append(buf, static_cast<std::size_t>(n));
  else if (n == 0) fd.reset();
  else if (errno != EINTR && errno != EAGAIN) return system_error_text(errno);
  return std::nullopt;
}

// Feeds the input and drains both outputs at the same time, so that no side can block another on
// a full pipe. Returns the error text of a failed read; a failed write (the child closed its input
// early) is not an error.
std::optional<std::string> exchange(Fd& in, Fd& out, Fd& err, const std::string& input, CapturedRun& run) {
  SigpipeBlock guard;
  std::size_t written = 0;
  if (input.empty()) in.reset();
  else ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) | O_NONBLOCK);
  while (out.get() >= 0 || err.get() >= 0) {
    // A closed descriptor (-1) is skipped by poll.
    pollfd fds[3] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}, {in.get(), POLLOUT, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return system_error_text(errno);
    }
    if (fds[2].revents) {
      ssize_t n = ::write(in.get(), input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) in.reset();
    }
    if (fds[0].revents)
      if (auto failed = drain(out, run.out)) return failed;
    if (fds[1].revents)
      if (auto failed = drain(err, run.err)) return failed;
  }
  return std::nullopt;
}

}  // namespace

std::optional<CapturedRun> run_captured(const std::string& program, const std::vector<std::string>& args,
                                        const std::string& input, std::string* error) {
  Fd in_read, in_write, out_read, out_write, err_read, err_write;
  if (!make_pipe(in_read, in_write, error) || !make_pipe(out_read, out_write, error) ||
      !make_pipe(err_read, err_write, error))
    return std::nullopt;

  const SpawnArgv argv(program, args);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, in_read.get(), 0);
  posix_spawn_file_actions_adddup2(&files, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&files, err_write.get(), 2);
  posix_spawn_file_actions_addclosefrom_np(&files, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  reset_child_signals(attr, 0);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv.program(), &files, &attr, argv.argv(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&files);
  if (rc != 0) {
    if (error) *error = system_error_text(rc);
    return std::nullopt;
  }
  in_read.reset();
  out_write.reset();
  err_write.reset();

  CapturedRun run;
  std::optional<std::string> failed = exchange(in_write, out_read, err_read, input, run);
  // A child still writing after a failed read gets EPIPE and ends.
  in_write.reset();
  out_read.reset();
  err_read.reset();
  run.wait_status = wait_for(pid);
  if (failed) {
    if (error) *error = *failed;
    return std::nullopt;
  }
  return run;
}

}  // namespace vantorel::platform
