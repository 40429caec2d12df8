// The seam between the program's core and the desktop it runs on. The core talks only to this
// interface; GtkShell (gtk_shell.cpp) implements it with GTK 3 and WebKitGTK, FakeShell
// (fake_shell.h) records every request for tests. Unless a method says otherwise it is called on
// the main thread; post() is the one way in from other threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ipc.h"

namespace vantorel::platform {

using vantorel::IpcCall;
using vantorel::Responder;

// Returns false when the name names no command; the shell then answers the call itself
// with "Command <name> not found".
using IpcHandler = std::function<bool(const IpcCall&, std::shared_ptr<Responder>)>;

// Built-in page scheme: a pure function from the request path (no query) to the reply.
struct SchemeReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};
using SchemeHandler = std::function<SchemeReply(const std::string& path)>;

struct WindowSpec {
  std::string label;
  std::string title;
  std::string page;  // built-in page name, e.g. "index.html"
  // A remote page to show instead of a built-in one. Its view gets no command bridge, and a close
  // request of the page itself (window.close()) closes the window without a close request to the
  // core.
  std::string url;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool decorated = true;
  bool visible = true;
  bool centred = true;
  bool extra_browser_args = false;  // the program's extra web-view switches
};

// A web view laid over a window's page (the embedded AI page). It shows a remote site: its own
// content manager, no command bridge.
struct ChildViewSpec {
  std::string parent;  // label of the window it lies over
  std::string label;
  std::string url;
  // Logical pixels; the position counts from the top-left corner of the parent's content area.
  double x = 0, y = 0, width = 0, height = 0;
  bool extra_browser_args = false;  // the program's extra web-view switches
};

// Names one child view for as long as it lives; 0 names none.
using ChildViewId = std::uint64_t;
struct ChildViewCreated {
  ChildViewId id = 0;  // 0 when the view could not be made
  std::string error;   // why not
};

// What the desktop says about a window (the window manager's view where there is one).
struct WindowState {
  bool visible = false;    // mapped on the screen
  bool minimized = false;  // iconified
  bool maximized = false;
  bool focused = false;
};

struct MenuEntry {
  std::string id;  // empty for a separator
  std::string text;
  bool separator = false;
  bool check = false;
  bool checked = false;
};

struct TraySpec {
  std::string id;
  std::string tooltip;
  std::vector<MenuEntry> menu;
  std::function<void(const std::string& entry_id)> on_menu;  // a menu entry was clicked
  std::function<void()> on_left_click;                       // left button released on the icon
};

// What the core installs before the event loop runs.
struct ShellHandlers {
  IpcHandler ipc;
  SchemeHandler scheme;  // serves "lxrapp:"
  // A window was asked to close by the system. Return true to keep it open.
  std::function<bool(const std::string& label)> on_close_request;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Threading. post() may be called from any thread; it never waits.
  virtual void post(std::function<void()> fn) = 0;
  virtual void quit(int code) = 0;

  // Windows. Failures of show / unminimize / focus / hide are reported as false. Focusing a
  // minimised window leaves it minimised unless un-minimising was asked for first.
  virtual std::optional<std::string> create_window(const WindowSpec& spec) = 0;  // error text
  virtual bool has_window(const std::string& label) = 0;
  virtual bool show_window(const std::string& label) = 0;
  virtual bool unminimize_window(const std::string& label) = 0;
  virtual bool focus_window(const std::string& label) = 0;
  virtual bool hide_window(const std::string& label) = 0;
  virtual std::optional<std::string> minimize_window(const std::string& label) = 0;  // error text
  virtual std::optional<bool> is_maximized(const std::string& label) = 0;           // nullopt: unknown
  virtual std::optional<std::string> set_maximized(const std::string& label, bool maximized) = 0;
  // Starts moving the window with the pointer whose button is held, as a press on a system title
  // bar does. Error text when there is no such window or no pointer.
  virtual std::optional<std::string> start_dragging(const std::string& label) { return "not supported"; }
  virtual std::optional<WindowState> window_state(const std::string& label) { return std::nullopt; }
  // Asks the window to close as its close button does: on_close_request decides. False: no such
  // window.
  virtual bool close_window(const std::string& label) = 0;
  // The address the window's page shows now. nullopt: no such window.
  virtual std::optional<std::string> window_uri(const std::string& label) = 0;
  // Evaluates a script in the window's page without waiting for it. False: no such window.
  virtual bool eval_script(const std::string& label, const std::string& script) = 0;
  // Delivers an event with a JSON payload to every page of the program.
  virtual void emit(const std::string& event, const std::string& payload_json) = 0;

  // Makes an image (PNG or any format the image loader reads) the application's default window
  // icon: windows without an icon of their own show it, those already open included, and so does a
  // tray icon created afterwards. False when the bytes are not an image.
  virtual bool set_default_icon(const std::string& image_bytes) { return false; }

  // Tray, dialogs, toasts.
  virtual std::optional<std::string> create_tray(TraySpec spec) = 0;  // error text
  virtual void set_tray_tooltip(const std::string& id, const std::string& text) = 0;
  // Shows a two-button message box and returns at once; done(true) for the first button,
  // done(false) for the second or when the box is closed without a button.
  virtual void ask_two_buttons(const std::string& title, const std::string& text,
                               const std::string& accept, const std::string& cancel,
                               std::function<void(bool accepted)> done) = 0;
  // A toast with a plain-text title and body. Never waits for the notification server; false when
  // the toast could not even be handed over (no notification service, too many still waiting).
  virtual bool toast(const std::string& title, const std::string& body) = 0;

  // Starts a program detached (not awaited). Returns the system's error text on failure.
  virtual std::optional<std::string> start_process(const std::vector<std::string>& argv) = 0;

  // Child web views. Unlike the rest, these may be called from any thread: the work is done on the
  // main thread, and the caller waits for it there where an answer is needed. An id that names no
  // (longer a) view is refused (false, nullopt or an error text).
  virtual bool parent_window_exists(const std::string& label) = 0;
  virtual ChildViewCreated create_child_view(const ChildViewSpec& spec) = 0;
  virtual void close_child_view(ChildViewId id) = 0;  // nothing when there is no such view
  // Hands a script to the view without waiting for it; the error text when it cannot be handed
  // over. `done`, when given, is called (on any thread) once the script has run (true) or has
  // thrown or could not run (false).
  virtual std::optional<std::string> eval_in_child_view(ChildViewId id, const std::string& script,
                                                        std::function<void(bool ran)> done = nullptr) = 0;
  virtual std::optional<std::string> child_view_uri(ChildViewId id) = 0;  // the address shown now
  virtual bool place_child_view(ChildViewId id, double x, double y, double width, double height) = 0;
  virtual bool show_child_view(ChildViewId id, bool visible) = 0;
  virtual bool focus_child_view(ChildViewId id) = 0;
};

}  // namespace vantorel::platform
