// Helpers of the GUI tests: child processes watched line by line, and a loopback HTTP server that
// serves fixed pages and remembers what was asked of it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantorel::testing {

// A program started in its own process group, its standard output read line by line. The
// destructor ends the whole group (TERM, then KILL) and reaps it.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // The first line (from the start) for which `match` holds, waiting at most `seconds`.
  std::optional<std::string> wait_line(const std::function<bool(const std::string&)>& match, double seconds);
  std::optional<std::string> wait_line_starting(const std::string& prefix, double seconds);
  // The exit code once the program ended within `seconds` (signals count as 128 + number).
  std::optional<int> wait_exit(double seconds);
  std::string output();  // everything read so far

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::thread reader_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::optional<int> exit_code_;
};

// Serves fixed bodies on 127.0.0.1 (HTTP/1.0, one request per connection) and records the paths
// (with query) of every request.
class LoopbackHttp {
 public:
  LoopbackHttp();
  ~LoopbackHttp();
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;
  void page(const std::string& path, std::string html);  // path without query
  // The first recorded request path starting with `prefix`, waiting at most `seconds`.
  std::optional<std::string> wait_request(const std::string& prefix, double seconds);

 private:
  void serve();
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  std::map<std::string, std::string> pages_;
  std::vector<std::string> requests_;
};

// Waits until a client owns the name on the session bus.
bool wait_for_bus_name(const std::string& name, double seconds);

// Percent-decodes a query value ('+' is a space).
std::string url_decode(const std::string& s);

}  // namespace vantorel::testing
