#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/single_instance.h"
#include "support/temp_env.h"

namespace vantorel::platform {
namespace {

using Outcome = SingleInstance::Outcome;

// Runs a second start in a child process and returns its outcome as the exit status.
int second_start_in_child(const std::filesystem::path& folder, std::vector<std::string> args, std::string cwd) {
  pid_t pid = ::fork();
  if (pid == 0) {
    SingleInstance second("test.app", folder);
    Outcome o = second.acquire(args, cwd, nullptr);
    ::_exit(o == Outcome::kHandedOver ? 0 : o == Outcome::kFirst ? 10 : 20);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstance, SecondStartHandsOverArgumentsAndCwd) {
  testing::TempEnv env;
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> seen_args;
  std::vector<std::string> seen_cwd;

  SingleInstance first("test.app", env.runtime_dir());
  ASSERT_EQ(first.acquire({"vantorel"}, "/", [&](std::vector<std::string> a, std::string cwd) {
    std::lock_guard lock(m);
    seen_args.push_back(std::move(a));
    seen_cwd.push_back(std::move(cwd));
    cv.notify_all();
  }), Outcome::kFirst);

  EXPECT_EQ(second_start_in_child(env.runtime_dir(), {"vantorel", "--minimized", "中文 arg"}, "/tmp/x y"), 0);
  EXPECT_EQ(second_start_in_child(env.runtime_dir(), {"vantorel"}, "/"), 0);

  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return seen_args.size() == 2; }));
  EXPECT_EQ(seen_args[0], (std::vector<std::string>{"vantorel", "--minimized", "中文 arg"}));
  EXPECT_EQ(seen_cwd[0], "/tmp/x y");
  EXPECT_EQ(seen_args[1], (std::vector<std::string>{"vantorel"}));
}

TEST(SingleInstance, StaleSocketOfAGoneProcessDoesNotBlock) {
  testing::TempEnv env;
  testing::write_text(env.runtime_dir() / "test.app.sock", "left behind");
  {
    SingleInstance first("test.app", env.runtime_dir());
    ASSERT_EQ(first.acquire({"a"}, "/", nullptr), Outcome::kFirst);
  }
  // Once the first instance is gone, the next start is the first again.
  SingleInstance again("test.app", env.runtime_dir());
  EXPECT_EQ(again.acquire({"a"}, "/", nullptr), Outcome::kFirst);
}

TEST(SingleInstance, SilentInstanceIsReportedNotHung) {
  testing::TempEnv env;
  // Another process holds the lock but never listens: the later start gives up with an error.
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open((env.runtime_dir() / "test.app.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ::flock(fd, LOCK_EX);
    ::sleep(30);
    ::_exit(0);
  }
  ::usleep(200 * 1000);
  SingleInstance second("test.app", env.runtime_dir());
  EXPECT_EQ(second.acquire({"a"}, "/", nullptr), Outcome::kFailed);
  EXPECT_FALSE(second.error().empty());
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace vantorel::platform
