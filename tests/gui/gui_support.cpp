/*
 * Starts programs and plays a small web server for the tests, each watched by a thread of its own.
 * Child's reader thread splits output into lines and LoopbackHttp's serving thread records request
 * targets; both append under m_ and wake cv_. The waiting methods search everything recorded so
 * far, so they also find what came before the wait began. wait_for_bus_name builds on Child by
 * running dbus-send until the name has an owner.
 */
#include "gui_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

extern char** environ;

namespace vantorel::testing {

namespace {
using Clock = std::chrono::steady_clock;
std::chrono::milliseconds ms(double seconds) { return std::chrono::milliseconds(static_cast<long>(seconds * 1000)); }
}  // namespace

Child::Child(const std::vector<std::string>& argv) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the started programs; only the copy made on
  // descriptor 1 survives the exec.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, fds[1], 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 makes the child leader of a new group whose id is its pid, which the destructor's
  // kill(-pid_) relies on.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int err = posix_spawnp(&pid_, args[0], &files, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&files);
  // While this process held a write end, the reader would never see end of file and could not be
  // joined.
  close(fds[1]);
  if (err != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  out_fd_ = fds[0];
  reader_ = std::thread([this] {
    std::string partial;
    char buf[4096];
    for (;;) {
      ssize_t n = read(out_fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      partial.append(buf, static_cast<size_t>(n));
      size_t nl;
      // A read may end in mid-line, so the rest is carried over: "ab" then "c\nd" gives the line
      // "abc" and keeps "d".
      while ((nl = partial.find('\n')) != std::string::npos) {
        std::lock_guard lock(m_);
        lines_.push_back(partial.substr(0, nl));
        partial.erase(0, nl + 1);
        cv_.notify_all();
      }
    }
    std::lock_guard lock(m_);
    // Output that ends without a line feed still counts as a last line.
    if (!partial.empty()) lines_.push_back(partial);
    cv_.notify_all();
  });
}

Child::~Child() {
  if (!exit_code_) {
    kill(-pid_, SIGTERM);
    if (!wait_exit(3)) {
      kill(-pid_, SIGKILL);
      int status;
      waitpid(pid_, &status, 0);
    }
  }
  // A descendant may still hold the pipe's write end after the program has ended; the reader's end
  // of file, and so the join below, waits for that to close.
  kill(-pid_, SIGKILL);  // anything of the group still left behind
  if (reader_.joinable()) reader_.join();
  close(out_fd_);
}

// `match` runs with m_ held, so it must not call output() or another wait on the same Child. The
// end of the program does not cut the wait short.
std::optional<std::string> Child::wait_line(const std::function<bool(const std::string&)>& match, double seconds) {
  std::unique_lock lock(m_);
  const auto deadline = Clock::now() + ms(seconds);
  // Kept across wake-ups, so each line is tested once.
  size_t checked = 0;
  for (;;) {
    for (; checked < lines_.size(); ++checked)
      if (match(lines_[checked])) return lines_[checked];
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
      // Lines may have arrived just as the time ran out, so they get a last look.
      for (; checked < lines_.size(); ++checked)
        if (match(lines_[checked])) return lines_[checked];
      return std::nullopt;
    }
  }
}

std::optional<std::string> Child::wait_line_starting(const std::string& prefix, double seconds) {
  return wait_line([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, seconds);
}

std::optional<int> Child::wait_exit(double seconds) {
  // A child can be reaped only once, so its code is kept for later calls and for the destructor.
  if (exit_code_) return exit_code_;
  const auto deadline = Clock::now() + ms(seconds);
  // Asks at least once, even with 0 seconds.
  do {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // An end by SIGTERM (15) gives 143.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_code_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (Clock::now() < deadline);
  return std::nullopt;
}

std::string Child::output() {
  std::lock_guard lock(m_);
  std::string all;
  for (const auto& l : lines_) all += l + "\n";
  return all;
}

LoopbackHttp::LoopbackHttp() {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port is left at 0, so the kernel picks a free one and getsockname reads it back.
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 16) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LoopbackHttp::~LoopbackHttp() {
  stop_ = true;
  thread_.join();
  close(listen_fd_);
}

std::string LoopbackHttp::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackHttp::page(const std::string& path, std::string html) {
  std::lock_guard lock(m_);
  pages_[path] = std::move(html);
}

std::optional<std::string> LoopbackHttp::wait_request(const std::string& prefix, double seconds) {
  std::unique_lock lock(m_);
  std::optional<std::string> found;
  cv_.wait_for(lock, ms(seconds), [&] {
    for (const auto& r : requests_)
      if (r.rfind(prefix, 0) == 0) return (found = r), true;
    return false;
  });
  return found;
}

void LoopbackHttp::serve() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The short timeout lets an idle server notice stop_ within about 50 ms.
    if (poll(&p, 1, 50) <= 0) continue;
    int c = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::string request;
    char buf[2048];
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // Reads up to the blank line that ends the headers. Connections are served one at a time, so
    // the deadline keeps a stalled client from holding up the others for good.
    while (request.find("\r\n\r\n") == std::string::npos && Clock::now() < deadline) {
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 100) <= 0) continue;
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    const size_t sp1 = request.find(' '), sp2 = request.find(' ', sp1 + 1);
    // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, giving the six characters "/a?x=1";
    // the page is then looked up as "/a".
    const std::string target = sp1 == std::string::npos ? "" : request.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string body, status = "404 Not Found";
    {
      std::lock_guard lock(m_);
      // Recorded before the lookup, so requests answered with 404 are seen too.
      requests_.push_back(target);
      auto it = pages_.find(target.substr(0, target.find('?')));
      if (it != pages_.end()) body = it->second, status = "200 OK";
      // Waiters wake before the reply is sent, so wait_request may return while the client still
      // has no answer.
      cv_.notify_all();
    }
    const std::string reply = "HTTP/1.0 " + status +
                              "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                              "Content-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    (void)send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    close(c);
  }
}

bool wait_for_bus_name(const std::string& name, double seconds) {
  const auto deadline = Clock::now() + ms(seconds);
  do {
    Child ask({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
               "org.freedesktop.DBus.NameHasOwner", "string:" + name});
    // Exit code 0 says only that the bus replied; whether the name has an owner is in the printed
    // text.
    if (ask.wait_exit(5) == 0 && ask.wait_line([](const std::string& l) { return l.find("boolean true") != std::string::npos; }, 0))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (Clock::now() < deadline);
  return false;
}

std::string url_decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') out += ' ';
    else if (s[i] == '%' && i + 2 < s.size()) {
      // "%41" becomes 'A'. A '%' with fewer than two characters after it is copied as it stands.
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else out += s[i];
  }
  return out;
}

}  // namespace vantorel::testing
