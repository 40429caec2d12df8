#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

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
    Outcome o = second.acquire(args, cwd);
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
  ASSERT_EQ(first.acquire({"vantorel"}, "/"), Outcome::kFirst);
  // A later start that comes before the instance listens waits in the queue.
  std::thread early([&] { EXPECT_EQ(second_start_in_child(env.runtime_dir(), {"early"}, "/e"), 0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  first.listen([&](std::vector<std::string> a, std::string cwd) {
    std::lock_guard lock(m);
    seen_args.push_back(std::move(a));
    seen_cwd.push_back(std::move(cwd));
    cv.notify_all();
  });
  early.join();

  EXPECT_EQ(second_start_in_child(env.runtime_dir(), {"vantorel", "--minimized", "中文 arg"}, "/tmp/x y"), 0);
  EXPECT_EQ(second_start_in_child(env.runtime_dir(), {"vantorel"}, "/"), 0);

  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return seen_args.size() == 3; }));
  EXPECT_EQ(seen_args[0], (std::vector<std::string>{"early"}));
  EXPECT_EQ(seen_cwd[0], "/e");
  EXPECT_EQ(seen_args[1], (std::vector<std::string>{"vantorel", "--minimized", "中文 arg"}));
  EXPECT_EQ(seen_cwd[1], "/tmp/x y");
  EXPECT_EQ(seen_args[2], (std::vector<std::string>{"vantorel"}));
}

TEST(SingleInstance, StaleSocketOfAGoneProcessDoesNotBlock) {
  testing::TempEnv env;
  testing::write_text(env.runtime_dir() / "test.app.sock", "left behind");
  {
    SingleInstance first("test.app", env.runtime_dir());
    ASSERT_EQ(first.acquire({"a"}, "/"), Outcome::kFirst);
  }
  // Once the first instance is gone, the next start is the first again.
  SingleInstance again("test.app", env.runtime_dir());
  EXPECT_EQ(again.acquire({"a"}, "/"), Outcome::kFirst);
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
  EXPECT_EQ(second.acquire({"a"}, "/"), Outcome::kFailed);
  EXPECT_FALSE(second.error().empty());
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// The folder of the lock and socket must be this user's own with mode 0700; anything else is
// refused with a clear error (another user could answer the hand-over or read the arguments).
TEST(SingleInstance, TheFolderMustBeTheUsersOwnWithMode0700) {
  testing::TempEnv env;
  namespace fs = std::filesystem;
  struct Row {
    const char* name;
    std::function<fs::path(const fs::path&)> make;  // prepares a folder below the given one
    bool first;
  } rows[] = {
      {"0700", [](const fs::path& base) { fs::create_directory(base / "d"); ::chmod((base / "d").c_str(), 0700); return base / "d"; }, true},
      {"0777", [](const fs::path& base) { fs::create_directory(base / "d"); ::chmod((base / "d").c_str(), 0777); return base / "d"; }, false},
      {"0755", [](const fs::path& base) { fs::create_directory(base / "d"); ::chmod((base / "d").c_str(), 0755); return base / "d"; }, false},
      {"symlink", [](const fs::path& base) {
         fs::create_directory(base / "real");
         ::chmod((base / "real").c_str(), 0700);
         fs::create_directory_symlink(base / "real", base / "d");
         return base / "d"; }, false},
      {"another user's", [](const fs::path& base) {
         fs::create_directory(base / "d");
         ::chmod((base / "d").c_str(), 0700);
         if (::chown((base / "d").c_str(), 65534, 65534) != 0) return fs::path();
         return base / "d"; }, false},
      {"missing", [](const fs::path& base) { return base / "none"; }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path base = env.root() / row.name;
    fs::create_directories(base);
    const fs::path folder = row.make(base);
    if (folder.empty()) continue;  // not root: no other user's folder to make
    SingleInstance instance("test.app", folder);
    EXPECT_EQ(instance.acquire({"a"}, "/"), row.first ? Outcome::kFirst : Outcome::kFailed) << instance.error();
    if (!row.first) {
      EXPECT_NE(instance.error().find(folder.string()), std::string::npos) << instance.error();
      EXPECT_FALSE(fs::exists(folder / "test.app.lock")) << "nothing is created in a folder that is refused";
    }
  }
}

// A later start talks only to an instance of its own user: a socket served by another user is
// refused, however well it answers.
TEST(SingleInstance, ASocketOfAnotherUserIsNotHandedTheArguments) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to serve the socket as another user";
  testing::TempEnv env;
  const auto folder = env.runtime_dir();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    int lock = ::open((folder / "test.app.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ::flock(lock, LOCK_EX);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (folder / "test.app.sock").c_str());
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // The peer's credentials are those of the process that calls listen().
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    ::listen(fd, 8);
    (void)!::write(ready[1], "r", 1);
    for (;;) {  // answers every start as the real instance would
      int c = ::accept(fd, nullptr, nullptr);
      char buf[4096];
      while (::read(c, buf, sizeof buf) > 0) {
      }
      (void)!::write(c, "ok", 2);
      ::close(c);
    }
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  SingleInstance second("test.app", folder);
  EXPECT_EQ(second.acquire({"secret"}, "/"), Outcome::kFailed);
  EXPECT_NE(second.error().find("another user"), std::string::npos) << second.error();
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Silent connections from the same user do not hold the listener: a real later start among them
// is taken at once.
TEST(SingleInstance, SilentConnectionsDoNotStallTheListener) {
  testing::TempEnv env;
  std::mutex m;
  std::condition_variable cv;
  int handed = 0;
  SingleInstance first("test.app", env.runtime_dir());
  ASSERT_EQ(first.acquire({"a"}, "/"), Outcome::kFirst);
  first.listen([&](std::vector<std::string>, std::string) {
    std::lock_guard lock(m);
    ++handed;
    cv.notify_all();
  });
  std::vector<int> silent;
  for (int i = 0; i < 20; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (env.runtime_dir() / "test.app.sock").c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    silent.push_back(fd);
  }
  EXPECT_EQ(second_start_in_child(env.runtime_dir(), {"real"}, "/"), 0);
  std::unique_lock lock(m);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return handed == 1; }));
  for (int fd : silent) ::close(fd);
}

}  // namespace
}  // namespace vantorel::platform
