// The shell of the real program: GTK 3 windows with WebKitGTK web views, a GtkStatusIcon tray,
// GtkMessageDialog prompts and libnotify toasts. Every GTK and WebKit call happens on the thread
// that runs run(); other threads come in through post().
//
// Pages are loaded as "lxrapp://localhost/<page>" from one web context owned by the shell (its data
// and cache folders under the product folder, cookies kept in an SQLite file). Each window's view
// gets the command bridge (see bridge.js); calls are accepted only from the top frame of a view
// that shows an "lxrapp:" page and carry the per-process token of the injected bridge.
//
// With VANTOREL_SHELL_TRACE=1 the shell writes a line per observable desktop effect to standard
// output, for the GUI tests: "[shell] tray tooltip: <text>", "[shell] toast: <title> | <body>",
// "[shell] title <label>: <page title>", "[shell] loaded <label>: <uri>". VANTOREL_TEST_PAGE_SCRIPT
// names a script file that those tests have run at the end of every built-in page's loading.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell.h"

namespace vantorel::platform {

class GtkShell : public Shell {
 public:
  // Initialises GTK and libnotify. argc/argv lose the options GTK understands. Throws
  // std::runtime_error when no display can be opened.
  GtkShell(int& argc, char**& argv);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Runs the event loop: serves "lxrapp" with handlers.scheme, hands bridge calls to handlers.ipc
  // and every window's system close request to handlers.on_close_request (true keeps the window
  // open). on_started runs once on the main thread when the loop starts; an error text it returns
  // ends the loop and run() returns 1. Otherwise returns the code given to quit().
  int run(ShellHandlers handlers, std::function<std::optional<std::string>()> on_started);

  // Called once after run(), right before the program leaves: closes every window and child view,
  // lets go of the web context and runs the main loop until WebKit's processes have ended, at most
  // `longest`. WebKit's network process saves the pages' storage (localStorage) as it ends; without
  // this, a write made shortly before the quit can still be uncommitted when the program exits.
  // Work posted by other threads still runs meanwhile; no window can be made any more.
  void close_web_side(std::chrono::milliseconds longest);

  bool set_default_icon(const std::string& image_bytes) override;

  // With VANTOREL_AUTOMATION=1 in the environment, lets a WebDriver session (WebKitWebDriver)
  // drive the program: the web context allows automation, every window's web view is created
  // controlled by automation, the session learns `name` and `version` ("2.0.0") and gets the main
  // window's view. Without the variable nothing changes. Call before run().
  void allow_automation_if_requested(const std::string& name, const std::string& version);

  // JSON object that every built-in page finds as window.__LXR__.settings. Call before the first
  // window is created.
  void set_page_settings(const std::string& settings_json);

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
  bool close_window(const std::string& label) override;
  std::optional<std::string> window_uri(const std::string& label) override;
  bool eval_script(const std::string& label, const std::string& script) override;
  void emit(const std::string& event, const std::string& payload_json) override;

  std::optional<std::string> create_tray(TraySpec spec) override;
  void set_tray_tooltip(const std::string& id, const std::string& text) override;
  void ask_two_buttons(const std::string& title, const std::string& text, const std::string& accept,
                       const std::string& cancel, std::function<void(bool accepted)> done) override;
  bool toast(const std::string& title, const std::string& body) override;

  std::optional<std::string> start_process(const std::vector<std::string>& argv) override;

  // Child web views (gtk_child_view.cpp): overlay children of the parent's view, placed through
  // the overlay's "get-child-position", on the shell's web context with a content manager of their
  // own and no command bridge, never controlled by automation.
  bool parent_window_exists(const std::string& label) override;
  ChildViewCreated create_child_view(const ChildViewSpec& spec) override;
  void close_child_view(ChildViewId id) override;
  std::optional<std::string> eval_in_child_view(ChildViewId id, const std::string& script,
                                                std::function<void(bool ran)> done) override;
  std::optional<std::string> child_view_uri(ChildViewId id) override;
  bool place_child_view(ChildViewId id, double x, double y, double width, double height) override;
  bool show_child_view(ChildViewId id, bool visible) override;
  bool focus_child_view(ChildViewId id) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantorel::platform
