// The one embedded AI page: a child web view labelled "ai-embed" over the main window's page,
// held in a process-wide slot with its own lock. The slot is the only way to that view. Every
// method may run on any thread; each holds the lock only for its few shell calls (a read lets it go
// for its wait, an open neither waits nor creates under it), and the lock never nests with another.
// Failures are thrown as CommandError with the texts the page shows.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "platform/shell.h"

namespace vantorel::embed {

struct Placement {
  double x = 0, y = 0, w = 0, h = 0;  // logical pixels, from the main window's content area
};

struct EmbedTiming {
  std::chrono::milliseconds before_open{120};  // after closing the previous page
  std::chrono::milliseconds read_wait{160};    // between the read script and reading the address
  // How long a read waits beyond read_wait for its script to have run at all; a script that has
  // not run by then reads as "".
  std::chrono::milliseconds read_run_limit{3000};
};

// Blocks the calling thread for the given time; tests pass a manual clock.
using Sleeper = std::function<void(std::chrono::milliseconds)>;

class EmbedSlot {
 public:
  // shell: looked up per call (the shell is attached after start-up registers the commands).
  explicit EmbedSlot(std::function<platform::Shell&()> shell, Sleeper sleep = nullptr, EmbedTiming timing = {});

  // Replaces the embedded page with `url` (http or https only). key names the platform in the log
  // line only.
  void open(const std::string& key, const std::string& url, const Placement& at);
  void close();
  void eval(const std::string& script);
  void eval_ret(const std::string& script, const std::string& result_variable);
  void resize(const Placement& at);
  std::string read(const std::string& variable);
  void clear_title();
  void set_visible(bool show);
  void focus();

  bool is_open();

 private:
  void close_locked();  // empties the slot and closes what it held; caller holds m_
  platform::ChildViewId require_locked();  // the view, or "嵌入页面还没打开"
  void hand_over_locked(const std::string& script);  // "执行失败: " on failure

  std::function<platform::Shell&()> shell_;
  Sleeper sleep_;
  EmbedTiming timing_;
  std::mutex m_;
  platform::ChildViewId view_ = 0;
};

// True for an absolute http: or https: address with a host.
bool is_web_page_address(const std::string& url);

// A number as the log line shows it: the shortest decimal form that reads back to the same value,
// never with an exponent (120, 12.5).
std::string log_number(double v);

}  // namespace vantorel::embed
