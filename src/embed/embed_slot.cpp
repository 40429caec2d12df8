/*
 * Keeps at most one child view and turns each operation into shell calls made under the slot's
 * lock. A view id of 0 means the slot is empty; the private methods ending in _locked expect the
 * caller to hold the lock. Opening and reading take the lock twice and release it for their waits,
 * so each must allow for another thread having changed the slot in between. A read uses a script
 * to put the value into the page's address, waits for the script to report, then decodes the
 * address.
 */
#include "embed_slot.h"

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <thread>

#include "core/command.h"
#include "core/log.h"
#include "result_channel.h"

namespace vantorel::embed {

namespace {

constexpr const char* kMainWindow = "main";
constexpr const char* kEmbedLabel = "ai-embed";

// Whether a handed-over script has run, as the shell reports it from any thread.
class ScriptRun {
 public:
  // Both flags change under the lock, so a waiter that sees done_ also sees the matching ran_.
  void finish(bool ran) {
    std::lock_guard lock(m_);
    done_ = true;
    ran_ = ran;
    cv_.notify_all();
  }
  // True once the script has run; false when it could not, or has not within `limit`.
  bool ran_within(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_);
    // The predicate covers a report that came before the wait began as well as spurious wake-ups.
    // On a timeout done_ is still false, and so is the result.
    cv_.wait_for(lock, limit, [&] { return done_; });
    return done_ && ran_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false, ran_ = false;
};

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

void require_identifier(const std::string& name) {
  if (!is_script_identifier(name)) throw CommandError{"not a JavaScript identifier: " + name};
}

}  // namespace

// Takes the address apart from the left: scheme, "://", then the authority up to the first "/",
// "?" or "#". An authority of user@host:8080 first loses "user@", then ":8080", and passes because
// "host" remains; ":80" alone leaves an empty host and fails.
bool is_web_page_address(const std::string& url) {
  std::size_t colon = url.find(':');
  if (colon == std::string::npos) return false;
  const std::string scheme = lower_ascii(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return false;
  if (url.compare(colon, 3, "://") != 0) return false;
  // unsigned char matters here: as signed values, bytes from 0x80 up would be negative, fall under
  // the 0x20 test and reject every non-ASCII address.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f || c == '\\') return false;
  std::size_t host_start = colon + 3;
  std::size_t host_end = url.find_first_of("/?#", host_start);
  std::string authority = url.substr(host_start, host_end == std::string::npos ? std::string::npos : host_end - host_start);
  // The last "@" ends the user part, so an "@" inside that part is not mistaken for the start of
  // the host.
  std::size_t at = authority.rfind('@');
  std::string host = at == std::string::npos ? authority : authority.substr(at + 1);
  // A bracketed IPv6 host contains colons of its own, so it is decided before the port split
  // below.
  if (!host.empty() && host.front() == '[') return host.find(']') != std::string::npos && host.size() > 2;
  std::size_t port = host.find(':');
  if (port != std::string::npos) {
    std::string digits = host.substr(port + 1);
    for (char c : digits)
      if (c < '0' || c > '9') return false;
    host = host.substr(0, port);
  }
  return !host.empty();
}

std::string log_number(double v) {
  if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v > 0 ? "inf" : "-inf");
  // Fixed notation gets long: the largest double has 309 digits before the point, and the smallest
  // positive one takes 326 characters. 400 holds both, with a sign.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

EmbedSlot::EmbedSlot(std::function<platform::Shell&()> shell, Sleeper sleep, EmbedTiming timing)
    : shell_(std::move(shell)), sleep_(std::move(sleep)), timing_(timing) {
  if (!sleep_) sleep_ = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
}

void EmbedSlot::close_locked() {
  platform::ChildViewId old = view_;
  // Emptied before the shell call, so the slot no longer refers to the old view whatever the call
  // does.
  view_ = 0;
  if (old) shell_().close_child_view(old);  // a failure to close changes nothing here
}

platform::ChildViewId EmbedSlot::require_locked() {
  if (!view_) throw CommandError{"嵌入页面还没打开"};
  return view_;
}

void EmbedSlot::hand_over_locked(const std::string& script) {
  platform::ChildViewId id = require_locked();
  if (auto error = shell_().eval_in_child_view(id, script)) throw CommandError{"执行失败: " + *error};
}

bool EmbedSlot::is_open() {
  std::lock_guard lock(m_);
  return view_ != 0;
}

// The old page is closed before the checks, so a call that fails on the window, the address or the
// creation does not bring it back.
void EmbedSlot::open(const std::string& key, const std::string& url, const Placement& at) {
  {
    std::lock_guard lock(m_);
    close_locked();
  }
  // The lock is free during this pause, so calls on other threads go on and find an empty slot
  // unless another open fills it.
  sleep_(timing_.before_open);
  platform::Shell& shell = shell_();
  if (!shell.parent_window_exists(kMainWindow)) throw CommandError{"主窗口不存在"};
  // Only web pages are embedded: a file: or other local address never reaches the view.
  if (!is_web_page_address(url)) throw CommandError{"地址格式不对"};
  platform::ChildViewSpec spec{kMainWindow, kEmbedLabel, url, at.x, at.y, at.w, at.h, true};
  platform::ChildViewCreated made = shell.create_child_view(spec);
  // Checked before the slot is touched again: a failed creation must not close a page that another
  // open has put there meanwhile.
  if (!made.id) throw CommandError{"嵌入失败: " + made.error};
  {
    // An open that ran at the same time may have filled the slot meanwhile: one page at most.
    std::lock_guard lock(m_);
    // Of two overlapping opens, the one that gets here last keeps its view and closes the other's.
    close_locked();
    view_ = made.id;
  }
  log_line("[ai_embed] 已嵌入 " + key + " at (" + log_number(at.x) + "," + log_number(at.y) + ") " +
           log_number(at.w) + "x" + log_number(at.h));
}

void EmbedSlot::close() {
  std::lock_guard lock(m_);
  close_locked();
}

void EmbedSlot::eval(const std::string& script) {
  std::lock_guard lock(m_);
  hand_over_locked(script);
}

void EmbedSlot::eval_ret(const std::string& script, const std::string& result_variable) {
  // Checked before the lock is taken, so a bad name is reported as such even when no page is open.
  require_identifier(result_variable);
  std::lock_guard lock(m_);
  hand_over_locked(wrap_for_result(script, result_variable));
}

std::string EmbedSlot::read(const std::string& variable) {
  require_identifier(variable);
  // Shared with the callback because the shell may report after this read has given up and
  // returned; a local object would be gone by then.
  auto run = std::make_shared<ScriptRun>();
  platform::ChildViewId id;
  {
    std::lock_guard lock(m_);
    id = require_locked();
    if (auto error = shell_().eval_in_child_view(id, read_script(variable), [run](bool ran) { run->finish(ran); }))
      throw CommandError{*error};
  }
  sleep_(timing_.read_wait);
  // A script that has not run leaves the address as it was: never read that as this value.
  const bool ran = run->ran_within(timing_.read_run_limit);
  std::lock_guard lock(m_);
  // Compares ids rather than testing for 0, so a page replaced during the wait also counts as
  // closed and its address is not taken for this read's answer.
  if (view_ != id) throw CommandError{"嵌入页面已关闭"};
  if (!ran) return {};
  return decode_result(shell_().child_view_uri(id).value_or(""));
}

void EmbedSlot::resize(const Placement& at) {
  std::lock_guard lock(m_);
  platform::ChildViewId id = require_locked();
  shell_().place_child_view(id, at.x, at.y, at.w, at.h);  // failures are ignored
}

void EmbedSlot::clear_title() {
  std::lock_guard lock(m_);
  // On an empty slot this does nothing, as do set_visible and focus, whereas resize and the script
  // calls throw. An error from the script is dropped.
  if (view_) shell_().eval_in_child_view(view_, clear_fragment_script());
}

void EmbedSlot::set_visible(bool show) {
  std::lock_guard lock(m_);
  if (view_) shell_().show_child_view(view_, show);
}

void EmbedSlot::focus() {
  std::lock_guard lock(m_);
  if (view_) shell_().focus_child_view(view_);
}

}  // namespace vantorel::embed
