// Internal state of GtkShell, shared by its source files (windows, bridge, tray, dialogs).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "gtk_bridge.h"
#include "gtk_shell.h"

namespace vantorel::platform {

struct ShellWindow {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* overlay = nullptr;  // holds the view and the child views laid over it
  bool unminimizing = false;  // un-minimising was asked for and has not shown yet
};

struct ShellTray {
  GtkStatusIcon* icon = nullptr;
  GtkWidget* menu = nullptr;  // owned (ref-sunk)
  TraySpec spec;
};

struct GtkShell::Impl {
  ShellHandlers handlers;
  WebKitWebContext* context = nullptr;
  std::unique_ptr<Bridge> bridge;
  std::map<std::string, std::unique_ptr<ShellWindow>> windows;
  std::map<std::string, std::unique_ptr<ShellTray>> trays;
  std::map<ChildViewId, WebKitWebView*> children;  // each holds a reference
  ChildViewId next_child = 1;
  GMainLoop* loop = nullptr;
  int exit_code = 0;
  bool quit_requested = false;
  bool closing = false;  // the web side is being closed: no window is made any more
  bool automation = false;  // a WebDriver session may drive the web views
  std::string automation_name, automation_version;

  ShellWindow* find(const std::string& label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
  WebKitWebContext* web_context();  // created on first use, with the "lxrapp" scheme
  void destroy_tray(ShellTray& tray);
  void close_web_side(std::chrono::milliseconds longest);  // see GtkShell::close_web_side
};

// The overlay's "get-child-position" handler: a child view lies exactly on the rectangle it was
// given (margins and size requests alone do not shrink a web view).
gboolean place_overlay_child(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* area, gpointer);

// True when VANTOREL_SHELL_TRACE=1; trace() then writes "[shell] " + line.
bool trace_enabled();
void trace(const std::string& line);

// Runs fn on the main thread: at once when called there, else queued on the main loop.
void post_to_main(std::function<void()> fn);

}  // namespace vantorel::platform
