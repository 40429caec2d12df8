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
  struct ChildView {
    ChildViewSpec spec;
    double x = 0, y = 0, width = 0, height = 0;  // where it lies now
    bool visible = true;
    bool focused = false;
    std::string uri;                   // the page's address; starts as spec.url
    std::vector<std::string> scripts;  // handed-over scripts, in order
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
  std::optional<std::string> fail_create_child;  // create_child_view fails with this text
  std::optional<std::string> fail_child_eval;    // eval_in_child_view fails with this text
  bool child_scripts_run = true;  // false: handed-over scripts never report having run
  // Stands in for the child's page: called inside eval_in_child_view with the view and the script.
  std::function<void(ChildView&, const std::string& script)> on_child_script;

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
  std::map<ChildViewId, ChildView> child_views;  // the living child views
  // "create-child <label> #<id>", "close-child #<id>", "place-child #<id>", "show-child #<id>",
  // "hide-child #<id>", "focus-child #<id>", in order.
  std::vector<std::string> child_calls;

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
  bool parent_window_exists(const std::string& label) override;
  ChildViewCreated create_child_view(const ChildViewSpec& spec) override;
  void close_child_view(ChildViewId id) override;
  std::optional<std::string> eval_in_child_view(ChildViewId id, const std::string& script,
                                                std::function<void(bool)> done) override;
  std::optional<std::string> child_view_uri(ChildViewId id) override;
  bool place_child_view(ChildViewId id, double x, double y, double width, double height) override;
  bool show_child_view(ChildViewId id, bool visible) override;
  bool focus_child_view(ChildViewId id) override;

 private:
  ChildView* child(ChildViewId id);
  ChildViewId next_child_id_ = 1;
  std::recursive_mutex m_;
  std::vector<std::function<void()>> posted_;
};

}  // namespace vantorel::platform
