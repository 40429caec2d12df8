// A shell for tests: keeps windows as plain records and logs every request the core makes.
// post() runs the function at once on the calling thread unless queue_posts is set.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "shell.h"

namespace vantorel::platform {

class FakeShell : public Shell {
 public:
  struct Window {
    WindowSpec spec;
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    bool focused = false;
    std::string uri;  // the page's address: the window's url, else "lxrapp://localhost/<page>"
    std::vector<std::string> scripts;  // evaluated scripts, in order
  };
  struct Dialog {
    std::string title, text, accept, cancel;
    std::function<void(bool)> done;
  };

  // Test controls.
  bool queue_posts = false;
  bool fail_create_window = false;
  bool fail_maximize = false;
  std::optional<std::string> fail_start_process;
  std::function<void(const std::string& title, const std::string& body)> on_toast;  // runs inside toast()
  void run_posted();  // runs what was queued by post()

  // What the core asked for.
  std::map<std::string, Window> windows;
  std::vector<std::string> calls;  // "show main", "hide main", "focus main", ...
  std::optional<TraySpec> tray;
  std::map<std::string, std::string> tray_tooltips;
  std::vector<Dialog> dialogs;
  std::vector<std::pair<std::string, std::string>> toasts;
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::vector<std::string>> processes;
  std::optional<int> quit_code;

  void post(std::function<void()> fn) override;
  void quit(int code) override;
  std::optional<std::string> create_window(const WindowSpec& spec) override;
  bool has_window(const std::string& label) override;
  bool show_window(const std::string& label) override;
  bool unminimize_window(const std::string& label) override;
  bool focus_window(const std::string& label) override;
  bool hide_window(const std::string& label) override;
  std::optional<std::string> minimize_window(const std::string& label) override;
  std::optional<bool> is_maximized(const std::string& label) override;
  std::optional<std::string> set_maximized(const std::string& label, bool maximized) override;
  std::optional<std::string> start_dragging(const std::string& label) override;
  std::optional<WindowState> window_state(const std::string& label) override;
  bool close_window(const std::string& label) override;  // logs "close <label>", removes it
  std::optional<std::string> window_uri(const std::string& label) override;
  bool eval_script(const std::string& label, const std::string& script) override;
  void emit(const std::string& event, const std::string& payload_json) override;
  std::optional<std::string> create_tray(TraySpec spec) override;
  void set_tray_tooltip(const std::string& id, const std::string& text) override;
  void ask_two_buttons(const std::string& title, const std::string& text, const std::string& accept,
                       const std::string& cancel, std::function<void(bool)> done) override;
  bool toast(const std::string& title, const std::string& body) override;
  std::optional<std::string> start_process(const std::vector<std::string>& argv) override;

 private:
  std::recursive_mutex m_;
  std::vector<std::function<void()>> posted_;
};

}  // namespace vantorel::platform
