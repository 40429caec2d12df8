/*
 * Stands in for a real shell by keeping windows, child views, tray and dialogs in memory and
 * recording what was asked of it. One lock, m_, guards this state, so calls may come from several
 * threads. Window and tray actions are logged in calls and child view actions in child_calls, both
 * in order, while events, toasts and processes have lists of their own. Failure switches make
 * chosen operations report an error, and posted work runs at once or waits for run_posted.
 */
#include "fake_shell.h"

namespace vantorel::platform {

// With queue_posts set, the function waits for run_posted; otherwise it runs right here on the
// caller's thread. It runs after the lock is released because posted work usually calls back into
// the shell, for example to emit.
void FakeShell::post(std::function<void()> fn) {
  {
    std::lock_guard lock(m_);
    if (queue_posts) {
      posted_.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

void FakeShell::run_posted() {
  std::vector<std::function<void()>> todo;
  {
    std::lock_guard lock(m_);
    // Swapping the list out lets the functions post again without disturbing the loop. If the
    // first of two queued functions queues a third, the third waits for the next run_posted.
    todo.swap(posted_);
  }
  for (auto& fn : todo) fn();
}

// Only records the request; nothing stops, and a later call overwrites quit_code.
void FakeShell::quit(int code) {
  std::lock_guard lock(m_);
  quit_code = code;
  calls.push_back("quit " + std::to_string(code));
}

std::optional<std::string> FakeShell::create_window(const WindowSpec& spec) {
  std::lock_guard lock(m_);
  // Checked before anything is stored, so a failed creation leaves neither a window nor a log
  // entry.
  if (fail_create_window) return std::string("window could not be created");
  Window w;
  w.spec = spec;
  w.visible = spec.visible;
  w.uri = spec.url.empty() ? "lxrapp://localhost/" + spec.page : spec.url;
  // A label already in use is replaced by the new window, and its recorded scripts go with the old
  // one.
  windows[spec.label] = w;
  calls.push_back("create " + spec.label);
  return std::nullopt;
}

bool FakeShell::has_window(const std::string& label) {
  std::lock_guard lock(m_);
  return windows.count(label) != 0;
}

// Changes visibility alone: a minimized window stays minimized until unminimize_window. An unknown
// label returns false and is not logged.
bool FakeShell::show_window(const std::string& label) {
  std::lock_guard lock(m_);
  auto it = windows.find(label);
  if (it == windows.end()) return false;
  it->second.visible = true;
  calls.push_back("show " + label);
  return true;
}

bool FakeShell::unminimize_window(const std::string& label) {
  std::lock_guard lock(m_);
  auto it = windows.find(label);
  if (it == windows.end()) return false;
  it->second.minimized = false;
  calls.push_back("unminimize " + label);
  return true;
}

bool FakeShell::focus_window(const std::string& label) {
  std::lock_guard lock(m_);
  auto it = windows.find(label);
  if (it == windows.end()) return false;
  // Other windows keep their own focused flag, so more than one can be marked.
  it->second.focused = true;
  calls.push_back("focus " + label);
  return true;
}

bool FakeShell::close_window(const std::string& label) {
  std::lock_guard lock(m_);
  // Erasing drops the window's state and scripts, so later calls for the label fail. Child views
  // that name it as parent stay in child_views.
  if (!windows.erase(label)) return false;
  calls.push_back("close " + label);
  return true;
}

std::optional<std::string> FakeShell::window_uri(const std::string& label) {
  std::lock_guard lock(m_);
  auto it = windows.find(label);
  if (it == windows.end()) return std::nullopt;
  return it->second.uri;
}

bool FakeShell::hide_window(const std::string& label) {
  std::lock_guard lock(m_);
  auto it = windows.find(label);
  if (it == windows.end()) return false;
  it->second.visible = false;
  calls.push_back("hide " + label);
  return true;
}

std::optional<std::string> FakeShell::minimize_window(const std::string& label) {
  std::lock_guard lock(m_);
  auto it = windows.find(label);
  if (it == windows.end()) return std::string("no window");
  it->second.minimized = true;
  calls.push_back("minimize " + label);
  return std::nullopt;
}

std::optional<bool> FakeShell::is_maximized(const std::string& label) {
  std::lock_guard lock(m_);
  auto it = windows.find(label);
  if (it == windows.end()) return std::nullopt;
  return it->second.maximized;
}

std::optional<std::string> FakeShell::set_maximized(const std::string& label, bool maximized) {
  std::lock_guard lock(m_);
  auto it = windows.find(label);
  if (it == windows.end()) return std::string("no window");
  // A missing window is reported ahead of the forced failure, and a forced failure leaves both the
  // flag and the log as they were.
  if (fail_maximize) return std::string("maximize failed");
  it->second.maximized = maximized;
  calls.push_back(std::string(maximized ? "maximize " : "unmaximize ") + label);
  return std::nullopt;
}

std::optional<std::string> FakeShell::start_dragging(const std::string& label) {
  std::lock_guard lock(m_);
  if (!windows.count(label)) return std::string("no window");
  calls.push_back("drag " + label);
  return std::nullopt;
}

std::optional<WindowState> FakeShell::window_state(const std::string& label) {
  std::lock_guard lock(m_);
  auto it = windows.find(label);
  if (it == windows.end()) return std::nullopt;
  // A snapshot, not a live view; the values go in by position and must follow the member order of
  // WindowState.
  return WindowState{it->second.visible, it->second.minimized, it->second.maximized, it->second.focused};
}

bool FakeShell::eval_script(const std::string& label, const std::string& script) {
  std::lock_guard lock(m_);
  auto it = windows.find(label);
  if (it == windows.end()) return false;
  // The script is stored, not run; calls gets only the label.
  it->second.scripts.push_back(script);
  calls.push_back("eval " + label);
  return true;
}

void FakeShell::emit(const std::string& event, const std::string& payload_json) {
  std::lock_guard lock(m_);
  // Needs no window to exist, and is not logged in calls.
  events.emplace_back(event, payload_json);
}

std::optional<std::string> FakeShell::create_tray(TraySpec spec) {
  std::lock_guard lock(m_);
  // The tooltip must be copied before the next line moves the spec away.
  tray_tooltips[spec.id] = spec.tooltip;
  tray = std::move(spec);
  calls.push_back("tray");
  return std::nullopt;
}

void FakeShell::set_tray_tooltip(const std::string& id, const std::string& text) {
  std::lock_guard lock(m_);
  // Changes the map only; tray keeps the tooltip it was created with.
  tray_tooltips[id] = text;
}

void FakeShell::ask_two_buttons(const std::string& title, const std::string& text, const std::string& accept,
                                const std::string& cancel, std::function<void(bool)> done) {
  std::lock_guard lock(m_);
  // Nobody answers here: done is kept with the dialog until someone calls it with the chosen
  // result.
  dialogs.push_back(Dialog{title, text, accept, cancel, std::move(done)});
}

bool FakeShell::toast(const std::string& title, const std::string& body) {
  // The hook runs before the lock is taken, so it may use the shell itself. If it throws, the
  // toast is not recorded.
  if (on_toast) on_toast(title, body);
  std::lock_guard lock(m_);
  toasts.emplace_back(title, body);
  return true;
}

std::optional<std::string> FakeShell::start_process(const std::vector<std::string>& argv) {
  std::lock_guard lock(m_);
  // The stored error text is returned as it is, and argv is not recorded.
  if (fail_start_process) return fail_start_process;
  processes.push_back(argv);
  return std::nullopt;
}

// Takes no lock itself because has_window does.
bool FakeShell::parent_window_exists(const std::string& label) { return has_window(label); }

ChildViewCreated FakeShell::create_child_view(const ChildViewSpec& spec) {
  std::lock_guard lock(m_);
  // Failures return id 0 with a text, the forced one first and then a missing parent; neither uses
  // up an id.
  if (fail_create_child) return ChildViewCreated{0, *fail_create_child};
  if (!windows.count(spec.parent)) return ChildViewCreated{0, "window not found: " + spec.parent};
  // The counter only moves forward here, so closing a view does not free its id for the next one.
  ChildViewId id = next_child_id_++;
  ChildView v;
  v.spec = spec;
  v.x = spec.x, v.y = spec.y, v.width = spec.width, v.height = spec.height;
  v.uri = spec.url;
  child_views[id] = v;
  child_calls.push_back("create-child " + spec.label + " #" + std::to_string(id));
  return ChildViewCreated{id, {}};
}

// Call with m_ held, and use the pointer only while it is held: closing the view destroys what it
// points to.
FakeShell::ChildView* FakeShell::child(ChildViewId id) {
  auto it = child_views.find(id);
  return it == child_views.end() ? nullptr : &it->second;
}

void FakeShell::close_child_view(ChildViewId id) {
  std::lock_guard lock(m_);
  // An unknown or already closed id is ignored and leaves no log entry.
  if (child_views.erase(id)) child_calls.push_back("close-child #" + std::to_string(id));
}

std::optional<std::string> FakeShell::eval_in_child_view(ChildViewId id, const std::string& script,
                                                         std::function<void(bool)> done) {
  {
    std::lock_guard lock(m_);
    ChildView* v = child(id);
    if (!v) return std::string("no such child view");
    if (fail_child_eval) return fail_child_eval;
    v->scripts.push_back(script);
    // The hook runs with m_ held, so it should work on the view it is given and not call the
    // shell's locking methods.
    if (on_child_script) on_child_script(*v, script);
  }
  // The callback runs outside the lock so that it can use the shell. With child_scripts_run off it
  // is never called, as if the script had not finished; on an error return the text is the only
  // answer.
  if (done && child_scripts_run) done(true);
  return std::nullopt;
}

std::optional<std::string> FakeShell::child_view_uri(ChildViewId id) {
  std::lock_guard lock(m_);
  ChildView* v = child(id);
  if (!v) return std::nullopt;
  return v->uri;
}

bool FakeShell::place_child_view(ChildViewId id, double x, double y, double width, double height) {
  std::lock_guard lock(m_);
  ChildView* v = child(id);
  if (!v) return false;
  // Moves the live position only; the spec keeps the values the view was created with.
  v->x = x, v->y = y, v->width = width, v->height = height;
  child_calls.push_back("place-child #" + std::to_string(id));
  return true;
}

bool FakeShell::show_child_view(ChildViewId id, bool visible) {
  std::lock_guard lock(m_);
  ChildView* v = child(id);
  if (!v) return false;
  v->visible = visible;
  child_calls.push_back(std::string(visible ? "show-child #" : "hide-child #") + std::to_string(id));
  return true;
}

bool FakeShell::focus_child_view(ChildViewId id) {
  std::lock_guard lock(m_);
  ChildView* v = child(id);
  if (!v) return false;
  v->focused = true;
  child_calls.push_back("focus-child #" + std::to_string(id));
  return true;
}

}  // namespace vantorel::platform
