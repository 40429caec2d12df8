// Closing the web side before the program leaves, so that what the pages stored is on disk.
//
// WebKit's network process writes a page's localStorage inside a transaction that it commits about
// half a second after the first change, and at once when the page's session ends. A program that
// simply exits leaves the commit to a network process that outlives it: a start that follows at
// once (or the end of the desktop session) may find the old values. So the views and the web
// context are let go first; WebKit then ends the session and closes its connection to the network
// process, which saves the storage and exits, and the main loop runs until WebKit's processes are
// gone, at most a bounded time.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gtk_shell_impl.h"

namespace vantorel::platform {
namespace {

// Processes whose parent is this one and whose name starts with "WebKit" (the network process and
// the web processes), with their state letter from /proc/<pid>/stat; 'Z' is one that has ended.
struct ChildState {
  pid_t pid;
  char state;
};

std::vector<ChildState> webkit_children() {
  std::vector<ChildState> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  const pid_t self = getpid();
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    std::string path = "/proc/" + std::string(entry->d_name) + "/stat";
    FILE* f = std::fopen(path.c_str(), "re");
    if (!f) continue;
    char line[512];
    size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    line[n] = '\0';
    // "<pid> (<name>) <state> <ppid> ...": the name may hold spaces and parentheses, so the fields
    // after it are read from its last ')'.
    std::string text(line);
    size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::string name = text.substr(open + 1, close - open - 1);
    char state = 0;
    long ppid = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
    if (ppid == self && name.rfind("WebKit", 0) == 0) found.push_back({static_cast<pid_t>(pid), state});
  }
  closedir(proc);
  return found;
}

bool webkit_children_running() {
  for (const ChildState& child : webkit_children())
    if (child.state != 'Z' && child.state != 'X') return true;
  return false;
}

}  // namespace

void GtkShell::Impl::close_web_side(std::chrono::milliseconds longest) {
  closing = true;
  for (auto& [id, view] : children) {
    gtk_widget_destroy(GTK_WIDGET(view));
    g_object_unref(view);
  }
  children.clear();
  std::vector<std::string> labels;
  for (const auto& [label, w] : windows) labels.push_back(label);
  for (const std::string& label : labels)
    if (ShellWindow* w = find(label)) gtk_widget_destroy(w->window);  // "destroy" removes it from windows
  if (context) {
    g_object_unref(context);
    context = nullptr;
  }

  // Work posted by other threads still runs meanwhile (a thread may be waiting for its answer);
  // no window or view can be made any more.
  const auto start = std::chrono::steady_clock::now(), deadline = start + longest;
  bool running;
  while ((running = webkit_children_running()) && std::chrono::steady_clock::now() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(10 * 1000);
  }
  if (trace_enabled()) {
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    trace(std::string(running ? "web side still running after " : "web side closed after ") +
          std::to_string(waited.count()) + " ms");
  }
}

}  // namespace vantorel::platform
