// Another process that holds a file's LockedFile lock, for tests of the processes that wait for it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "core/fileio.h"
#include "support/temp_env.h"

namespace vantorel::testing {

class LockHolder {
 public:
  // Returns once the other process holds the lock; it lets go after hold (never when nullopt).
  LockHolder(const std::filesystem::path& file, std::optional<std::chrono::milliseconds> hold) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only what it needs: a descriptor of ours on the same file would hold our locks too.
      for (int fd = 3; fd < 1024; ++fd)
        if (fd != ready[1]) ::close(fd);
      auto locked = LockedFile::open(file, O_RDWR | O_CREAT | O_APPEND);
      char c = locked ? 1 : 0;
      if (::write(ready[1], &c, 1) != 1) ::_exit(1);
      if (hold) ::usleep(static_cast<useconds_t>(hold->count() * 1000));
      else
        while (true) ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    holding_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c == 1;
    ::close(ready[0]);
  }
  ~LockHolder() { end(); }
  bool holding() const { return holding_; }
  // Ends the other process (and with it the lock) now.
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Waits until the other process has let go by itself.
  void wait() {
    if (pid_ <= 0) return;
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool holding_ = false;
};

// The wait is bounded: a process that never lets go gets a text that says so after wait, and the
// lock granted after the caller gave up is let go at once.
inline void expect_to_give_up_on_a_holder_that_never_lets_go(std::chrono::milliseconds wait) {
  TempEnv env;
  const std::filesystem::path file = env.root() / "history.jsonl";
  LockHolder holder(file, std::nullopt);
  ASSERT_TRUE(holder.holding());
  auto started = std::chrono::steady_clock::now();
  std::string error;
  EXPECT_FALSE(LockedFile::open(file, O_RDWR | O_APPEND, &error, wait));
  EXPECT_GE(std::chrono::steady_clock::now() - started, wait);
  EXPECT_EQ(error, "history.jsonl" + std::string(kFileBusyText));
  holder.end();
  EXPECT_TRUE(LockedFile::open(file, O_RDONLY, &error, std::chrono::seconds(2))) << error;
  // Another process gets it as well: the helper that waited for us holds nothing any more.
  LockHolder next(file, std::chrono::milliseconds(0));
  EXPECT_TRUE(next.holding());
}

}  // namespace vantorel::testing
