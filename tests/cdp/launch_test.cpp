#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include "cdp/edge_launch.h"
#include "platform/process.h"
#include "support/loopback_server.h"
#include "support/temp_env.h"

namespace fs = std::filesystem;

namespace vantorel::cdp {
namespace {

TEST(EdgeArguments, ExactListInOrder) {
  // The profile path contains a blank on purpose: each entry is one argument as the process
  // receives it, so no quoting may appear.
  const std::vector<std::string> common = {
      "--remote-debugging-port=9333", "--user-data-dir=/opt/my apps/edge-profile", "--no-first-run",
      "--no-default-browser-check", "--disable-background-networking", "--disable-sync", "--window-size=1440,1100"};
  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> all = common;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  // Shows the order of the optional parts: headless flags, then the root flag, then the extras,
  // with the start page last. The extras follow the built-in flags.
  const struct {
    const char* name;
    bool headless, root;
    std::vector<std::string> extra;
    std::vector<std::string> expected;
  } cases[] = {
      {"visible", false, false, {}, with({"about:blank"})},
      {"headless", true, false, {}, with({"--headless=new", "--disable-gpu", "about:blank"})},
      {"visible as root", false, true, {}, with({"--no-sandbox", "about:blank"})},
      {"headless as root with extras", true, true, {"--disable-component-update"},
       with({"--headless=new", "--disable-gpu", "--no-sandbox", "--disable-component-update", "about:blank"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(edge_arguments(9333, "/opt/my apps/edge-profile", c.headless, c.root, c.extra), c.expected);
  }
}

void write_program(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // Writes the text first and then sets the owner's permissions, as the file needs the execute bit
  // before it can be started from PATH.
  testing::write_text(path, text);
  fs::permissions(path, fs::perms::owner_all);
}

// Tests that rely on their own program being found, or on none being found, skip themselves when
// this holds.
bool edge_installed() { return fs::exists("/opt/microsoft/msedge/msedge"); }

TEST(FindMsedge, EdgeOnThePathBeforeChromium) {
  if (edge_installed()) GTEST_SKIP() << "Microsoft Edge is installed in its standard folder";
  testing::TempEnv env;
  const fs::path bin = env.root() / "bin";
  const struct {
    const char* name;
    std::vector<const char*> programs;
    const char* found;  // nullptr: none
  } cases[] = {
      {"both", {"microsoft-edge", "chromium"}, "microsoft-edge"},
      {"chromium only", {"chromium"}, "chromium"},
      {"neither", {"google-chrome"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the programs of the previous case, or "chromium only" would still find
    // microsoft-edge from the case before it.
    fs::remove_all(bin);
    for (const char* p : c.programs) write_program(bin / p, "#!/bin/sh\n");
    // The first PATH entry is a folder this test never creates, so the search must pass over it
    // and go on to the next.
    env.set("PATH", (env.root() / "empty").string() + ":" + bin.string());
    auto found = find_msedge();
    // The third case has a browser on the PATH under another name, which must not be accepted.
    if (c.found) EXPECT_EQ(found, bin / c.found);
    else EXPECT_EQ(found, std::nullopt);
  }
}

TEST(EdgeProfileDir, NextToTheExecutableAndCreated) {
  testing::TempEnv env;
  fs::path dir = edge_profile_dir();
  // The folder does not have to exist beforehand: asking for the path is what creates it.
  EXPECT_EQ(dir, env.exe_dir() / "edge-profile");
  EXPECT_TRUE(fs::is_directory(dir));
}

// A browser that never opens its DevTools port: it notes its process id and arguments and sleeps.
struct FakeBrowser {
  explicit FakeBrowser(testing::TempEnv& env) : dir(env.root() / "fake") {
    // The process id is written last, so once it can be read, the arguments and descriptors are
    // complete. exec replaces the shell with sleep under the same id, so that id stays the one to
    // signal and to wait for.
    write_program(dir / "bin" / "microsoft-edge",
                  "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$FAKE_DIR/args\"\n"
                  "for f in /proc/$$/fd/*; do readlink \"$f\"; done > \"$FAKE_DIR/fds\"\n"
                  "echo $$ > \"$FAKE_DIR/pid\"\nexec sleep 600\n");
    env.set("FAKE_DIR", dir.string());
    // The system folders stay on the PATH because the script needs readlink and sleep. The fake's
    // folder comes first so that its browser wins.
    env.set("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
  }
  // Empty when the file is missing or holds no number yet, which the tests take to mean that the
  // script did not get that far.
  std::optional<pid_t> pid() const {
    std::ifstream in(dir / "pid");
    pid_t p;
    if (in >> p) return p;
    return std::nullopt;
  }
  fs::path dir;
};

TEST(LaunchEdge, ABrowserThatNeverAnswersIsEndedAndReaped) {
  if (edge_installed()) GTEST_SKIP() << "Microsoft Edge is installed in its standard folder";
  testing::TempEnv env;
  FakeBrowser fake(env);
  env.set("VANTOREL_DEVTOOLS_PORT", std::to_string(testing::free_port()));
  env.set("VANTOREL_EDGE_READY_SECONDS", "1");
  // The double blank checks the splitting: it must give two arguments, with no empty one between
  // them.
  env.set("VANTOREL_BROWSER_EXTRA_ARGS", "--headless=new  --mute-audio");
  auto launch = launch_edge(false);
  ASSERT_FALSE(launch.ok());
  EXPECT_EQ(launch.error(), "Edge 启动后 CDP 端口未就绪");
  auto pid = fake.pid();
  ASSERT_TRUE(pid.has_value());
  // Signal 0 only tests whether the process exists, and it also succeeds for a zombie. ESRCH
  // therefore shows that the browser was both ended and waited for.
  EXPECT_EQ(::kill(*pid, 0), -1) << "the fake browser still exists (running or not reaped)";
  EXPECT_EQ(errno, ESRCH);
  // It was started with the program's own arguments.
  std::vector<std::string> args;
  std::ifstream in(fake.dir / "args");
  for (std::string line; std::getline(in, line);) args.push_back(line);
  // The headless flag comes from the extra arguments while the launch itself is a visible one, so
  // --disable-gpu must not appear. The root flag depends on who runs the test.
  EXPECT_EQ(args, edge_arguments(static_cast<std::uint16_t>(std::stoi(std::getenv("VANTOREL_DEVTOOLS_PORT"))),
                                 env.exe_dir() / "edge-profile", false, ::geteuid() == 0,
                                 {"--headless=new", "--mute-audio"}));
}

TEST(LaunchEdge, TheBrowserInheritsNoneOfTheProgramsDescriptors) {
  if (edge_installed()) GTEST_SKIP() << "Microsoft Edge is installed in its standard folder";
  testing::TempEnv env;
  FakeBrowser fake(env);
  env.set("VANTOREL_DEVTOOLS_PORT", std::to_string(testing::free_port()));
  env.set("VANTOREL_EDGE_READY_SECONDS", "1");
  // One socket of the program's own, and one that a library opened without close-on-exec.
  testing::LoopbackServer peer([](testing::TcpStream& c) {
    char b;
    c.read_some(&b, 1, testing::in_ms(5000));
  });
  testing::TcpStream own;
  // The connection has to be open while the browser starts, otherwise there would be no descriptor
  // to inherit.
  ASSERT_EQ(own.connect("127.0.0.1", peer.port(), testing::in_ms(1000)), std::nullopt);
  EXPECT_TRUE(::fcntl(own.native_handle(), F_GETFD) & FD_CLOEXEC);
  // Without SOCK_CLOEXEC this descriptor survives an ordinary exec, so the launch itself has to
  // keep it from the browser.
  int foreign = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(foreign, 0);
  // On Linux the links under /proc/<pid>/fd show a socket as "socket:[inode]". Comparing inodes
  // identifies the socket even if it had another number in the child.
  auto inode_text = [](int fd) {
    struct stat st {};
    ::fstat(fd, &st);
    return "socket:[" + std::to_string(st.st_ino) + "]";
  };
  ASSERT_FALSE(launch_edge(false).ok());
  std::string fds = testing::read_text(fake.dir / "fds");
  // An empty list would make both searches below pass without proving anything.
  ASSERT_FALSE(fds.empty());
  EXPECT_EQ(fds.find(inode_text(own.native_handle())), std::string::npos) << fds;
  EXPECT_EQ(fds.find(inode_text(foreign)), std::string::npos) << fds;
  ::close(foreign);
}

TEST(LaunchEdge, EachReadinessProbeEndsWithTheWaitsLimit) {
  if (edge_installed()) GTEST_SKIP() << "Microsoft Edge is installed in its standard folder";
  testing::TempEnv env;
  FakeBrowser fake(env);
  env.set("VANTOREL_EDGE_READY_SECONDS", "1");
  // The slow answer after two seconds lies within this limit of three, so only the shorter limit
  // of the wait can cut such a probe off.
  env.set("VANTOREL_LOCAL_HTTP_TIMEOUT_MS", "3000");
  // A port that accepts connections: the first request gets no answer at all (so no browser is
  // found there), later ones get "Browser" after two seconds. A readiness probe that waited for
  // it would outlast the wait's one second and take the slow answer for a ready browser.
  std::atomic<int> requests{0};
  testing::LoopbackServer slow([&](testing::TcpStream& c) {
    std::string request;
    testing::read_until(c, request, "\r\n\r\n", testing::in_ms(5000));
    char b;
    int wait_ms = requests++ == 0 ? 5000 : 2000;
    // The read serves as a wait that ends early when the client closes. Only a client still there
    // after the full two seconds gets the answer.
    if (c.read_some(&b, 1, testing::in_ms(wait_ms)).status == testing::TcpStream::ReadStatus::timed_out && wait_ms == 2000)
      c.write_all("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nBrowser", testing::in_ms(1000));
  });
  env.set("VANTOREL_DEVTOOLS_PORT", std::to_string(slow.port()));
  auto launch = launch_edge(true);
  ASSERT_FALSE(launch.ok());
  // Accepting the late answer would give a successful launch here, so the error shows that the
  // probe was cut off at the wait's limit.
  EXPECT_EQ(launch.error(), "Edge 启动后 CDP 端口未就绪");
  EXPECT_TRUE(fake.pid().has_value()) << "a launch was attempted";
}

TEST(LaunchEdge, StartFailures) {
  if (edge_installed()) GTEST_SKIP() << "Microsoft Edge is installed in its standard folder";
  // The second program is found and has the execute bit, but its content is no valid executable.
  // That failure must come back at once with the system's text, not as a port that never became
  // ready.
  const struct {
    const char* name;
    const char* program;  // content of "microsoft-edge" on the PATH; nullptr: no browser at all
    const char* error;
  } cases[] = {
      {"no browser", nullptr, "未找到 Edge（本机需安装 Microsoft Edge）"},
      {"not a program", "\x7f" "ELF garbage", "启动 Edge 失败：Exec format error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempEnv env;
    fs::path bin = env.root() / "bin";
    fs::create_directories(bin);
    if (c.program) write_program(bin / "microsoft-edge", c.program);
    // The PATH holds only this folder, so no other browser on the machine can be picked up.
    env.set("PATH", bin.string());
    env.set("VANTOREL_DEVTOOLS_PORT", std::to_string(testing::free_port()));
    auto launch = launch_edge(false);
    ASSERT_FALSE(launch.ok());
    EXPECT_EQ(launch.error(), c.error);
  }
}

TEST(LaunchEdge, ABrowserAlreadyOnThePortIsReusedAndNothingIsStarted) {
  // No skip for an installed Edge is needed, since the port answers and no program should be
  // looked for or started.
  testing::TempEnv env;
  FakeBrowser fake(env);
  testing::LoopbackServer browser([](testing::TcpStream& c) {
    std::string request;
    testing::read_until(c, request, "\r\n\r\n", testing::in_ms(5000));
    const std::string body = "{\"Browser\":\"Other/1.0\"}";
    c.write_all("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
                testing::in_ms(1000));
  });
  env.set("VANTOREL_DEVTOOLS_PORT", std::to_string(browser.port()));
  // The mode asked for does not matter once a browser answers: a headless request also takes the
  // one already running.
  for (bool headless : {false, true}) {
    auto launch = launch_edge(headless);
    ASSERT_TRUE(launch.ok()) << launch.error();
    EXPECT_TRUE(launch.value().reused());
    // A reused browser is not this launch's child, so there is no process id to hold.
    EXPECT_EQ(launch.value().child(), std::nullopt);
    EXPECT_EQ(launch.value().port(), browser.port());
  }
  // The fake is first on the PATH, so a launch by mistake would have left its process id file.
  EXPECT_FALSE(fake.pid().has_value());
}

// A stand-in browser that ignores the request to stop, with a helper process in its group.
struct StubbornBrowser {
  pid_t pid = -1;
  pid_t helper = -1;
};

std::optional<StubbornBrowser> start_stubborn_browser(const fs::path& helper_pid_file) {
  std::string error;
  // The file's path is passed as $0 of the inline script. An ignored signal stays ignored in child
  // processes, so the helper sleep ignores TERM just as the shell does, and both need a stronger
  // signal.
  auto pid = platform::spawn_process(
      "/bin/sh", {"-c", "trap '' TERM; sleep 600 & echo $! > \"$0\"; wait", helper_pid_file.string()}, &error);
  if (!pid) return std::nullopt;
  // Polls for up to 5 seconds (500 times 10 ms). The helper's id appears only after the trap is
  // set, so from then on both processes ignore TERM.
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(helper_pid_file);
    pid_t p;
    if (in >> p) return StubbornBrowser{*pid, p};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// Not ended yet (a zombie waiting for its parent counts as ended).
bool alive(pid_t p) {
  std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The process name stands in parentheses and may itself contain blanks or a closing one, so the
  // last one is searched for. In "123 (sh) S 1" it is at 7 and the state letter at 9.
  std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

bool ends_soon(pid_t p) {
  // Gives up after about 3 seconds. Ending is not immediate for a process that must first be
  // signalled and scheduled.
  for (int i = 0; i < 300 && alive(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !alive(p);
}

// A browser runs helper processes (renderers, the GPU process) in its process group; releasing
// the browser must end all of them, also those that ignore the request to stop.
TEST(EdgeLaunchRelease, EndsTheBrowsersWholeProcessGroup) {
  testing::TempEnv env;
  auto browser = start_stubborn_browser(env.root() / "helper.pid");
  ASSERT_TRUE(browser.has_value());
  {
    EdgeLaunch launch(9333, browser->pid);
    launch.release();
    EXPECT_FALSE(launch.child().has_value());
  }
  // The helper is not a child of this process and cannot be waited for here, so its end is polled.
  EXPECT_TRUE(ends_soon(browser->helper)) << "a helper of the released browser still runs";
  // The browser is a direct child, and release must have waited for it; a zombie would still
  // answer signal 0.
  EXPECT_EQ(::kill(browser->pid, 0), -1) << "the browser was not reaped";
}

// The program leaves through _exit, also while work still holds a browser it started: on that way
// out the browser ends with its whole group (after the real grace, as it ignores the request to
// stop); a browser left open for signing in runs on, and no browser starts any more.
TEST(EndStartedBrowsers, EndsTheStartedOnesAtTheExitAndLeavesADetachedOneRunning) {
  testing::TempEnv env;
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  // The exit is played in a forked process, because ending the started browsers also blocks later
  // starts in the process that does it.
  pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {  // the program: only plain calls until _exit
    ::close(report[0]);
    auto in_use = start_stubborn_browser(env.root() / "in_use.pid");
    auto login = start_stubborn_browser(env.root() / "login.pid");
    // Leaves through _exit here as well, so the copied test runner never goes on with tests in the
    // child.
    if (!in_use || !login) ::_exit(1);
    // Its destructor never runs, so nothing but the call below can end this browser.
    new EdgeLaunch(9333, in_use->pid);  // the work the exit cuts short: never dropped
    // The temporary object dies at the end of this statement. Detaching first keeps its destructor
    // from ending the browser.
    EdgeLaunch(9333, login->pid).detach();
    end_started_browsers();
    std::string error;
    // Checks the error text too, so that a start failing for some other reason does not count as
    // refused.
    bool refused = !platform::spawn_process("/bin/sleep", {"600"}, &error) && error == "程序正在退出";
    std::string text = std::to_string(in_use->pid) + " " + std::to_string(in_use->helper) + " " +
                       std::to_string(login->pid) + " " + std::to_string(login->helper) + " " + (refused ? "1" : "0");
    (void)!::write(report[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string text;
  char buf[256];
  // The read ends only when every copy of the write end is closed. The detached browser runs on,
  // so a copy inherited by it would keep this loop waiting.
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(report[0]);
  int status = 0;
  // Waits for the exit before looking at the processes, and a child that could not start its
  // browsers shows up as status 1.
  ASSERT_EQ(::waitpid(program, &status, 0), program);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::istringstream fields(text);
  pid_t in_use, in_use_helper, login, login_helper;
  int refused = 0;
  ASSERT_TRUE(fields >> in_use >> in_use_helper >> login >> login_helper >> refused) << text;
  // These processes were children of the exited program, not of the test, so they are watched
  // through /proc instead of waited for.
  EXPECT_TRUE(ends_soon(in_use)) << "the browser in use outlived the program";
  EXPECT_TRUE(ends_soon(in_use_helper)) << "its helper outlived the program";
  EXPECT_TRUE(alive(login)) << "the browser left open for signing in was ended";
  EXPECT_TRUE(alive(login_helper));
  EXPECT_EQ(refused, 1) << "a browser started after the exit began";
  ::kill(-login, SIGKILL);
}

}  // namespace
}  // namespace vantorel::cdp
