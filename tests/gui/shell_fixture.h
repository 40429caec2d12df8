// A GtkShell in the test process with a small command set for the test pages:
//   echo {value?}      replies with `value` (null when absent)
//   fail {text}        fails with `text`
//   later              answers "late" from another thread after a short wait
//   after {ms, value | error}
//                      answers `value` (or fails with `error`) from another thread after `ms` ms
//   drop               lets the call go without an answer, from another thread
//   invalid_utf8 {ms?, error?}
//                      answers (or fails with) kInvalidUtf8Text, a text holding bytes that are not
//                      UTF-8: in the handler's turn, or from another thread after `ms` ms
//   hold {tag}         keeps the call unanswered in held_[tag], for the test to answer
//   report {name, data?} records what a page saw; on_report decides whether to stop
// Pages under "/gui-test/" come from tests/gui/pages; every other path is the real page scheme.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/app_context.h"
#include "core/json.h"
#include "platform/gtk_shell.h"
#include "support/temp_env.h"

namespace vantorel::testing {

// What invalid_utf8 answers, and what a page reads of it.
extern const std::string kInvalidUtf8Text;
extern const std::string kInvalidUtf8AsRead;

struct PageReport {
  std::string name;
  Json data;
};

class ShellFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the loop: `start` on the main thread when it begins; stops with 99 after `timeout_ms`.
  int run(std::function<void()> start, int timeout_ms = 30000);
  // Runs `fn` on the main thread after `ms` milliseconds.
  static void after(int ms, std::function<void()> fn);

  std::vector<PageReport> reports_named(const std::string& name) const;
  // Creates a window of the shell showing a page; the error text when it cannot.
  std::optional<std::string> open_window(const std::string& label, const std::string& title, const std::string& page);

  TempEnv env_;
  std::unique_ptr<platform::GtkShell> shell_;
  std::unique_ptr<App> app_;
  std::vector<PageReport> reports_;
  std::vector<std::string> dispatched_;  // names of the calls that reached the core, in order
  std::vector<std::string> labels_;      // the window label of each of them
  std::vector<std::string> close_requests_;
  std::function<void(const PageReport&)> on_report_;
  std::function<bool(const std::string&)> keep_open_ = [](const std::string&) { return true; };
  std::vector<std::thread> workers_;  // threads that answer calls; joined at the end of each test
  std::map<std::string, std::vector<std::shared_ptr<platform::Responder>>> held_;  // by tag, in call order
};

// The toplevel GtkWindow whose title is `title`, or nullptr.
GtkWindow* find_toplevel(const std::string& title);
// The WebKitWebView inside a window of the shell (as a widget), or nullptr.
GtkWidget* find_web_view(GtkWindow* window);

}  // namespace vantorel::testing
