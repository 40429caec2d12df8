/*
 * Starts real shell processes through spawn_detached and watches them from outside through /proc.
 * In the first test the child writes one line about itself to a file; the test reads that line
 * back, compares session, standard input and descriptor state with its own, and then waits for the
 * process entry to vanish. The second test passes argument lists that cannot be started and
 * compares the returned text. An empty optional means the program was started.
 */
#include "platform/spawn_detached.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/temp_env.h"

namespace vantorel::testing {
namespace {

using platform::spawn_detached;

// Waits until the file exists and holds a whole line.
std::string wait_for_line(const std::filesystem::path& p) {
  // A hundred tries 50 ms apart give up after about five seconds. The empty string is the timeout
  // result, so the caller has to check for it.
  for (int i = 0; i < 100; ++i) {
    std::string s = read_text(p);
    if (!s.empty() && s.back() == '\n') return s.substr(0, s.size() - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "";
}

TEST(SpawnDetached, StartsInItsOwnSessionWithoutOurDescriptorsAndIsReaped) {
  TempEnv env;
  // Deliberately without close-on-exec, and far above the low numbers the child's shell uses for
  // its own pipes (a command substitution's pipe at the same number would read as leaked).
  const int opened = open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 3);
  // F_DUPFD takes the lowest free number from 200 up and leaves close-on-exec unset, so the child
  // would inherit this descriptor unless spawn_detached closes it.
  const int leaked = fcntl(opened, F_DUPFD, 200);
  close(opened);
  ASSERT_GE(leaked, 200);
  const auto out = env.root() / "child.txt";
  // Inside the command substitutions $$ is still the outer shell's pid, and field 6 of its stat
  // line is the session id. Writing to a .tmp name and renaming it keeps the waiting reader from
  // seeing a half-written line.
  const std::string script =
      "echo \"$$ $(cut -d' ' -f6 /proc/$$/stat) $(readlink /proc/$$/fd/0) "
      "$(test -e /proc/$$/fd/" + std::to_string(leaked) + " && echo leaked || echo closed)\" > \"$1.tmp\"; "
      "mv \"$1.tmp\" \"$1\"";
  ASSERT_EQ(spawn_detached({"sh", "-c", script, "sh", out.string()}), std::nullopt);
  close(leaked);

  const std::string line = wait_for_line(out);
  ASSERT_FALSE(line.empty());
  std::istringstream fields(line);
  std::string pid, sid, stdin_target, fd_state;
  fields >> pid >> sid >> stdin_target >> fd_state;
  EXPECT_EQ(sid, pid) << "leads a session of its own";
  EXPECT_NE(std::stol(sid), static_cast<long>(getsid(0)));
  EXPECT_EQ(stdin_target, "/dev/null");
  EXPECT_EQ(fd_state, "closed");

  // Once it ended it is reaped: no zombie stays behind.
  const auto proc = std::filesystem::path("/proc") / pid;
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = !std::filesystem::exists(proc);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone);
}

TEST(SpawnDetached, ReportsTheSystemErrorWhenTheProgramCannotStart) {
  TempEnv env;
  const auto not_executable = env.root() / "notes.txt";
  write_text(not_executable, "plain text\n");
  // With no execute bit at all even root is refused, so the expected error does not depend on who
  // runs the test.
  std::filesystem::permissions(not_executable, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  struct Row {
    std::vector<std::string> argv;
    std::string error;
  };
  const Row rows[] = {
      {{"vantorel-no-such-program-anywhere"}, "No such file or directory"},
      {{"/nonexistent/dir/tool", "--x"}, "No such file or directory"},
      {{not_executable.string()}, "Permission denied"},
      {{}, "no program to start"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.argv.empty() ? "(empty)" : row.argv[0]);
    EXPECT_EQ(spawn_detached(row.argv), row.error);
  }
}

}  // namespace
}  // namespace vantorel::testing
