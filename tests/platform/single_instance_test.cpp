#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <map>
#include <set>
#include <sstream>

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

// Connects a plain socket to the instance's socket in `folder`; the socket, or -1 with errno set.
int connect_to_instance(const std::filesystem::path& folder, int flags = 0) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | flags, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (folder / "test.app.sock").c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  const int err = errno;
  ::close(fd);
  errno = err;
  return -1;
}

// A process standing in for the instance: it holds the lock and binds the socket, runs
// `before_listen` (which may change its user), listens with `backlog`, then runs `serve` with the
// listening socket until it is killed. Returns once it listens.
pid_t stand_in_instance(const std::filesystem::path& folder, int backlog, std::function<void()> before_listen,
                        std::function<void(int)> serve) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    int lock = ::open((folder / "test.app.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ::flock(lock, LOCK_EX);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (folder / "test.app.sock").c_str());
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    before_listen();
    ::listen(fd, backlog);
    (void)!::write(ready[1], "r", 1);
    serve(fd);
    for (;;) ::pause();
  }
  char c;
  if (::read(ready[0], &c, 1) != 1) pid = -1;
  ::close(ready[0]);
  ::close(ready[1]);
  return pid;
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
  // The peer's credentials are those of the process that calls listen().
  auto other_user = [] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
  };
  pid_t pid = stand_in_instance(folder, 8, other_user, [](int fd) {
    for (;;) {  // answers every start as the real instance would
      int c = ::accept(fd, nullptr, nullptr);
      char buf[4096];
      while (::read(c, buf, sizeof buf) > 0) {
      }
      (void)!::write(c, "ok", 2);
      ::close(c);
    }
  });
  ASSERT_GT(pid, 0);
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
    int fd = connect_to_instance(env.runtime_dir());
    ASSERT_GE(fd, 0);
    silent.push_back(fd);
  }
  EXPECT_EQ(second_start_in_child(env.runtime_dir(), {"real"}, "/"), 0);
  std::unique_lock lock(m);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return handed == 1; }));
  for (int fd : silent) ::close(fd);
}

// Processes that take part in a hand-over: each reports on a shared pipe, one line per event.
class Starts {
 public:
  explicit Starts(std::filesystem::path folder) : folder_(std::move(folder)) {
    if (::pipe(report_) != 0) std::abort();
  }
  ~Starts() {
    for (pid_t pid : running_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ::close(report_[0]);
    ::close(report_[1]);
  }

  // A start that calls itself `name`: it hands over and exits 0, or fails and exits 20, or
  // becomes the instance, reports "first <name>" and then every hand-over it is given as
  // "<name> got <argument>", until it is killed. It listens `serve_after_ms` after it became the
  // instance (-1: never), as the program does once its window is built.
  pid_t start(const std::string& name, int serve_after_ms = 0) {
    pid_t pid = ::fork();
    if (pid == 0) {
      SingleInstance instance("test.app", folder_);
      Outcome o = instance.acquire({name}, "/");
      if (o == Outcome::kHandedOver) ::_exit(0);
      if (o == Outcome::kFailed) {
        report("failed " + name + ": " + instance.error());
        ::_exit(20);
      }
      report("first " + name);
      if (serve_after_ms >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(serve_after_ms));
      if (serve_after_ms >= 0)
        instance.listen([&](std::vector<std::string> args, std::string) { report(name + " got " + args.at(0)); });
      for (;;) ::pause();
    }
    running_.insert(pid);
    return pid;
  }

  // Waits for a start to end; its exit status, or -1 if it is still running after `limit`.
  int wait(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= until) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    running_.erase(pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void kill(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    running_.erase(pid);
  }

  // Reads reports until `done` holds for them or the limit passes.
  const std::vector<std::string>& reports_until(std::function<bool(const std::vector<std::string>&)> done,
                                                std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done(lines_)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{report_[0], POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[4096];
      ssize_t n = ::read(report_[0], buf, sizeof buf);
      if (n <= 0) break;
      pending_.append(buf, static_cast<std::size_t>(n));
      for (std::size_t eol; (eol = pending_.find('\n')) != std::string::npos; pending_.erase(0, eol + 1))
        lines_.push_back(pending_.substr(0, eol));
    }
    return lines_;
  }

 private:
  void report(const std::string& line) {
    std::string l = line + "\n";
    (void)!::write(report_[1], l.data(), l.size());  // one write below PIPE_BUF: never interleaved
  }

  std::filesystem::path folder_;
  int report_[2];
  std::set<pid_t> running_;
  std::string pending_;
  std::vector<std::string> lines_;
};

std::vector<std::string> with_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
  return out;
}

// The instance dies while later starts are handing over to it (queued or talking to it), and maybe
// more starts come after: exactly one of them becomes the instance and every other one is handed
// over, to the old instance while it lived or to the new one.
TEST(SingleInstance, WhenTheInstanceDiesDuringHandOversOneLaterStartTakesOver) {
  const struct {
    const char* name;
    bool holder_serves;  // false: it dies before it ever listens, with every start in its queue
    int starts_after;    // starts that come once it is dead (they find the lock free)
  } rows[] = {{"every start queued at an instance still starting", false, 0},
              {"instance serving, more starts after it died", true, 6}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TempEnv env;
    Starts starts(env.runtime_dir());
    pid_t holder = starts.start("holder", row.holder_serves ? 0 : -1);
    starts.reports_until([](auto& l) { return !with_prefix(l, "first ").empty(); }, std::chrono::seconds(5));

    std::map<pid_t, std::string> later;
    for (int i = 0; i < 6; ++i) {
      std::string name = "before-" + std::to_string(i);
      later[starts.start(name)] = name;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    starts.kill(holder);
    for (int i = 0; i < row.starts_after; ++i) {
      std::string name = "after-" + std::to_string(i);
      later[starts.start(name)] = name;
      std::this_thread::sleep_for(std::chrono::milliseconds(i % 2 ? 0 : 30));
    }

    // Every start but the new instance ends, handed over, within the hand-over limit.
    auto& lines = starts.reports_until(
        [](auto& l) { return with_prefix(l, "first ").size() >= 2; }, std::chrono::seconds(10));
    auto firsts = with_prefix(lines, "first ");
    ASSERT_EQ(firsts.size(), 2u) << "the holder, then exactly one later start";
    const std::string winner = firsts[1];
    std::set<std::string> handed;
    for (const auto& [pid, name] : later) {
      if (name == winner) continue;
      EXPECT_EQ(starts.wait(pid, std::chrono::seconds(12)), 0) << name;
      handed.insert(name);
    }
    EXPECT_TRUE(with_prefix(lines, "failed ").empty()) << with_prefix(lines, "failed ")[0];

    // The new instance was given every start that the old one did not take. (One that the old
    // instance answered just before it died may be in neither list.)
    auto& all = starts.reports_until(
        [&](auto& l) {
          return with_prefix(l, "holder got ").size() + with_prefix(l, winner + " got ").size() >= handed.size();
        },
        std::chrono::seconds(5));
    const auto old_got = with_prefix(all, "holder got ");
    const auto new_got = with_prefix(all, winner + " got ");
    std::set<std::string> delivered(new_got.begin(), new_got.end());
    EXPECT_EQ(delivered.size(), new_got.size()) << "each start is handed over once";
    for (const auto& name : handed)
      if (!row.holder_serves || name.rfind("after-", 0) == 0) EXPECT_TRUE(delivered.count(name)) << name;
    delivered.insert(old_got.begin(), old_got.end());
    for (const auto& name : delivered) EXPECT_TRUE(handed.count(name)) << name;
    if (!row.holder_serves) EXPECT_TRUE(old_got.empty());
  }
}

// Later starts wait in the queue of an instance that begins to serve only after some seconds (a
// slow start of the program): each is handed over once, not once more for every try.
TEST(SingleInstance, AnInstanceThatServesLateIsHandedEachStartOnce) {
  testing::TempEnv env;
  Starts starts(env.runtime_dir());
  starts.start("holder", 3000);
  starts.reports_until([](auto& l) { return !with_prefix(l, "first ").empty(); }, std::chrono::seconds(5));
  std::vector<pid_t> later;
  for (int i = 0; i < 3; ++i) later.push_back(starts.start("late-" + std::to_string(i)));
  for (pid_t pid : later) EXPECT_EQ(starts.wait(pid, std::chrono::seconds(10)), 0);
  // Anything handed over twice would come at once after the first.
  auto got = with_prefix(starts.reports_until([](auto&) { return false; }, std::chrono::milliseconds(500)),
                         "holder got ");
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"late-0", "late-1", "late-2"}));
}

// An instance that holds the lock and has a full queue but never takes a connection: a later
// start gives up at the hand-over limit, connecting included; if that instance dies meanwhile,
// the start becomes the instance.
TEST(SingleInstance, AFullQueueDoesNotHoldALaterStartPastTheLimit) {
  const struct {
    const char* name;
    int holder_dies_after_ms;  // -1: never
    int exit_status;           // 20 failed, 10 became the instance
  } rows[] = {{"instance alive", -1, 20}, {"instance dies while the start waits", 1500, 10}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TempEnv env;
    const auto folder = env.runtime_dir();
    // A queue of one, never taken from.
    pid_t holder = stand_in_instance(folder, 0, [] {}, [](int) {});
    ASSERT_GT(holder, 0);
    std::vector<int> queued;
    for (int i = 0; i < 8; ++i) {
      int fd = connect_to_instance(folder, SOCK_NONBLOCK);
      if (fd < 0) {
        EXPECT_EQ(errno, EAGAIN);
        break;
      }
      queued.push_back(fd);
    }
    ASSERT_FALSE(queued.empty());

    const auto started = std::chrono::steady_clock::now();
    pid_t later = ::fork();
    if (later == 0) {
      SingleInstance second("test.app", folder);
      Outcome o = second.acquire({"late"}, "/");
      if (o == Outcome::kFailed && second.error().find("queue is full") == std::string::npos) ::_exit(30);
      ::_exit(o == Outcome::kHandedOver ? 0 : o == Outcome::kFirst ? 10 : 20);
    }
    if (row.holder_dies_after_ms >= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(row.holder_dies_after_ms));
      ::kill(holder, SIGKILL);
    }
    // Give the start three times its limit: without a bound on connecting it would wait for ever.
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(later, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(15))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (done == 0) {
      ::kill(later, SIGKILL);
      ::waitpid(later, nullptr, 0);
    }
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    for (int fd : queued) ::close(fd);
    ASSERT_EQ(done, later) << "the later start is still waiting";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), row.exit_status) << "30: failed without naming the full queue";
  }
}

}  // namespace
}  // namespace vantorel::platform
