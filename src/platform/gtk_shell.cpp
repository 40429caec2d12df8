/*
 * Runs the GTK main loop and keeps one record per window, found by label, each pairing a top-level
 * window with its web view. run() installs the handlers, after which page requests, close requests
 * and bridge calls reach the core through them. Built-in pages get the command bridge and are
 * served under the lxrapp scheme, while windows with a url load it without the bridge. All views
 * share one lazily made web context. The window methods touch GTK directly, so they belong on the
 * main thread; post() is the way in from other threads.
 */
#include "gtk_shell.h"

#include <libnotify/notify.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "gtk_shell_impl.h"
#include "core/fileio.h"
#include "core/log.h"
#include "core/paths.h"
#include "spawn_detached.h"

namespace vantorel::platform {

// The variable is read once, on the first call, and later changes have no effect. Only the exact
// value "1" turns tracing on; "true" does not.
bool trace_enabled() {
  static const bool on = [] {
    const char* v = std::getenv("VANTOREL_SHELL_TRACE");
    return v && std::strcmp(v, "1") == 0;
  }();
  return on;
}

void trace(const std::string& line) {
  if (trace_enabled()) log_line("[shell] " + line);
}

// On the main thread fn runs before this returns, and so ahead of functions still queued from
// other threads. From elsewhere it is queued, and the caller must not count on it having run.
void post_to_main(std::function<void()> fn) {
  if (g_main_context_is_owner(g_main_context_default())) {
    fn();
    return;
  }
  // Default priority puts the function ahead of GTK's redraw work, which an ordinary idle priority
  // would not. The source owns the copied function and deletes it on removal.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

namespace {

// Answers one lxrapp request in full, before returning, from the core's scheme handler.
void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  SchemeReply reply;
  if (impl->handlers.scheme) reply = impl->handlers.scheme(raw_path ? raw_path : "");
  else reply = SchemeReply{200, {{"Content-Type", "text/plain; charset=utf-8"}}, "not found"};

  // g_bytes_new copies the body, so the stream does not depend on reply, which dies when this
  // function returns.
  GBytes* bytes = g_bytes_new(reply.body.data(), reply.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(reply.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : reply.headers) {
    // The content type goes in twice: as a plain header and through WebKit's own setter, which
    // tells the engine how to treat the body.
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// TRUE stops GTK from destroying the window, so the core's handler can keep it, for instance to
// hide it instead. Without a handler the close goes ahead.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  auto* impl = static_cast<GtkShell::Impl*>(g_object_get_data(G_OBJECT(w->window), "vantorel-shell"));
  if (!impl || !impl->handlers.on_close_request) return FALSE;
  return impl->handlers.on_close_request(w->label) ? TRUE : FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  // The un-minimise has taken effect once the window is no longer iconified, so focus_window can
  // go by the real state again.
  if (!(event->new_window_state & GDK_WINDOW_STATE_ICONIFIED)) w->unminimizing = false;
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  // The destructor clears this pointer before destroying windows, which keeps this handler from
  // touching the map during shutdown.
  auto* impl = static_cast<GtkShell::Impl*>(g_object_get_data(G_OBJECT(w->window), "vantorel-shell"));
  if (impl) impl->windows.erase(w->label);  // frees w
}

void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  const char* title = webkit_web_view_get_title(view);
  trace("title " + *static_cast<std::string*>(data) + ": " + (title ? title : ""));
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  trace("loaded " + *static_cast<std::string*>(data) + ": " + (uri ? uri : ""));
}

// A remote page asked to close its window (window.close()): the window goes at once, without the
// close handling of the window's own close button.
gboolean on_page_close(WebKitWebView*, gpointer window) {
  gtk_widget_destroy(GTK_WIDGET(window));
  return TRUE;
}

std::string no_window(const std::string& label) { return "window not found: " + label; }

// Tests of the whole program drive its built-in pages with a script file of their own, named by
// VANTOREL_TEST_PAGE_SCRIPT; without the variable nothing is added.
void add_test_page_script(WebKitUserContentManager* content) {
  const char* path = std::getenv("VANTOREL_TEST_PAGE_SCRIPT");
  if (!path || !*path) return;
  std::optional<std::string> source = read_file(path);
  if (!source) return;
  static const char* const only_builtin[] = {"lxrapp://*/*", nullptr};
  // Injected at document end, whereas the bridge goes in at document start, so window.__LXR__ is
  // already set up when the test script runs.
  WebKitUserScript* script = webkit_user_script_new(source->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, only_builtin, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// The view a new WebDriver session drives: the main window's, else any window's.
WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  ShellWindow* w = impl->find("main");
  if (!w && !impl->windows.empty()) w = impl->windows.begin()->second.get();
  return w ? w->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  // Parts that are missing or not numeric stay 0: "2.5" is reported as 2.5.0.
  unsigned part[3] = {0, 0, 0};
  std::sscanf(impl->automation_version.c_str(), "%u.%u.%u", &part[0], &part[1], &part[2]);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, impl->automation_name.c_str());
  webkit_application_info_set_version(info, part[0], part[1], part[2]);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), impl);
  trace("automation session started");
}

// A built-in page's own HTML goes with the load request, under the page's own lxrapp: address: the
// page paints without first waiting for the scheme to serve it, while its scripts, styles and
// images still come through the scheme. A page the scheme does not serve as HTML is loaded from its
// address.
void load_builtin_page(GtkShell::Impl& impl, WebKitWebView* view, const std::string& page) {
  const std::string address = "lxrapp://localhost/" + page;
  SchemeReply reply;
  if (impl.handlers.scheme) reply = impl.handlers.scheme("/" + page);
  // The header name is compared without regard to case but the value exactly, because the bytes
  // are handed over below as UTF-8 HTML. A 200 reply typed "text/css" therefore goes by address
  // instead.
  bool html = reply.status == 200;
  for (const auto& [name, value] : reply.headers)
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) html = html && value == "text/html; charset=utf-8";
  if (!html || reply.body.empty()) {
    webkit_web_view_load_uri(view, address.c_str());
    return;
  }
  GBytes* bytes = g_bytes_new(reply.body.data(), reply.body.size());
  webkit_web_view_load_bytes(view, bytes, "text/html", "UTF-8", address.c_str());
  g_bytes_unref(bytes);
}

}  // namespace

// Must come before the web context is made, by run() or the first create_window, since the context
// reads the automation flag only while it is being set up.
void GtkShell::allow_automation_if_requested(const std::string& name, const std::string& version) {
  const char* v = std::getenv("VANTOREL_AUTOMATION");
  if (!v || std::strcmp(v, "1") != 0) return;
  impl_->automation = true;
  impl_->automation_name = name;
  impl_->automation_version = version;
}

void GtkShell::set_page_settings(const std::string& settings_json) { impl_->bridge->set_page_settings(settings_json); }

// Made on first use and then shared by windows and child views, so they have cookies and cache in
// common. The result is borrowed; the destructor releases it.
WebKitWebContext* GtkShell::Impl::web_context() {
  if (context) return context;
  namespace fs = std::filesystem;
  const fs::path base = product_dir() / "webview";
  const std::string data_dir = (base / "data").string(), cache_dir = (base / "cache").string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  context = webkit_web_context_new_with_website_data_manager(data);
  std::error_code ec;
  // The folder has to exist before the cookie database is opened in it. An error is ignored, so a
  // start without a writable folder still goes on.
  fs::create_directories(base / "data", ec);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                               (base / "data" / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_object_unref(data);

  // The scheme callback keeps a bare pointer to this Impl, which therefore has to outlive the
  // context's requests.
  webkit_web_context_register_uri_scheme(context, "lxrapp", serve_page, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure keeps lxrapp pages from being treated as insecure origins, and the CORS registration
  // lets requests to the scheme take part in cross-origin checks.
  webkit_security_manager_register_uri_scheme_as_secure(security, "lxrapp");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "lxrapp");
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  return context;
}

GtkShell::GtkShell(int& argc, char**& argv) : impl_(std::make_unique<Impl>()) {
  // Without a display the start fails with the program's own message (gtk_init would end the
  // process itself).
  if (!gtk_init_check(&argc, &argv)) {
    // A display named on the command line takes precedence over the environment in the message, as
    // it does in GTK.
    const char* name = gdk_get_display_arg_name();
    if (!name) name = std::getenv("DISPLAY");
    throw std::runtime_error(std::string("cannot open display: ") + (name ? name : ""));
  }
  notify_init("Vantorel");
  // The bridge keeps the address of handlers.ipc. run() assigns into that same member, so handlers
  // installed later are seen without attaching again.
  impl_->bridge = std::make_unique<Bridge>(&impl_->handlers.ipc);
}

// Returns false when the bytes do not decode as an image; the default icon is then left as it was.
bool GtkShell::set_default_icon(const std::string& image_bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(image_bytes.data()),
                                         image_bytes.size(), nullptr);
  // The loader must be closed before its last unref even if the write failed, so both calls are
  // made before their results are tested.
  bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) {
    gtk_window_set_default_icon(pixbuf);
    // A window shown before there was a default icon does not take it up by itself.
    for (auto& [label, w] : impl_->windows)
      if (!gtk_window_get_icon(GTK_WINDOW(w->window))) gtk_window_set_icon(GTK_WINDOW(w->window), pixbuf);
  }
  // The pixbuf belongs to the loader, and the windows hold references of their own. After this
  // line the pointer is only compared with null.
  g_object_unref(loader);
  return pixbuf != nullptr;
}

GtkShell::~GtkShell() {
  // The map is moved out first so that the loop does not walk a container that destroy handlers
  // could change. Clearing each window's back pointer makes on_destroy skip its erase, and the
  // records are freed with the local map.
  auto windows = std::move(impl_->windows);
  impl_->windows.clear();
  for (auto& [label, w] : windows) {
    g_object_set_data(G_OBJECT(w->window), "vantorel-shell", nullptr);
    gtk_widget_destroy(w->window);
  }
  for (auto& [id, tray] : impl_->trays) impl_->destroy_tray(*tray);
  // Views still listed were destroyed as widgets along with their parent windows; this gives up
  // the reference create_child_view took. The context goes after them because they use it.
  for (auto& [id, view] : impl_->children) g_object_unref(view);
  if (impl_->context) g_object_unref(impl_->context);
  if (impl_->loop) g_main_loop_unref(impl_->loop);
}

// Blocks until quit() and returns its code, or returns 1 when on_started yields a text, which
// marks a failed start.
int GtkShell::run(ShellHandlers handlers, std::function<std::optional<std::string>()> on_started) {
  struct Start {
    Impl* impl;
    std::function<std::optional<std::string>()> fn;
    bool failed = false;
  } start{impl_.get(), std::move(on_started)};

  // The handlers go in before the context and the loop, since the scheme and the bridge read them
  // as soon as a page loads.
  impl_->handlers = std::move(handlers);
  impl_->web_context();
  if (!impl_->loop) impl_->loop = g_main_loop_new(nullptr, FALSE);
  // on_started runs from inside the loop, so a quit() it makes finds the loop running. High
  // priority puts it ahead of functions queued through post_to_main.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      +[](gpointer data) -> gboolean {
        auto* s = static_cast<Start*>(data);
        if (s->fn && s->fn()) {
          s->failed = true;
          g_main_loop_quit(s->impl->loop);
        }
        return G_SOURCE_REMOVE;
      },
      &start, nullptr);
  // A quit() that came before the loop was running is honoured by not entering it. The flag is
  // then reset so that it does not affect another run().
  if (!impl_->quit_requested) g_main_loop_run(impl_->loop);
  impl_->quit_requested = false;
  return start.failed ? 1 : impl_->exit_code;
}

void GtkShell::close_web_side(std::chrono::milliseconds longest) { impl_->close_web_side(longest); }

void GtkShell::post(std::function<void()> fn) { post_to_main(std::move(fn)); }

// g_main_loop_quit has no effect on a loop that has not started, so an early quit is remembered
// for run() instead.
void GtkShell::quit(int code) {
  impl_->exit_code = code;
  if (impl_->loop && g_main_loop_is_running(impl_->loop)) g_main_loop_quit(impl_->loop);
  else impl_->quit_requested = true;
}

// Returns nullopt on success, else the reason. Labels are unique: a second window under a label in
// use is refused and the first is left alone.
std::optional<std::string> GtkShell::create_window(const WindowSpec& spec) {
  if (impl_->closing) return "the program is closing";
  if (impl_->find(spec.label)) return "window already exists: " + spec.label;
  auto w = std::make_unique<ShellWindow>();
  w->label = spec.label;

  WebKitSettings* settings = webkit_settings_new();
  // The arguments themselves are not passed to the engine here; being set is what turns hardware
  // acceleration off.
  if (spec.extra_browser_args)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->web_context(), "settings",
                                         settings, "user-content-manager", content, "is-controlled-by-automation",
                                         impl_->automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  const bool remote = !spec.url.empty();
  if (!remote) {
    // Attached before anything is loaded, since the bridge script is injected at document start
    // and would miss a page already under way.
    impl_->bridge->attach(content, w->view, spec.label);
    add_test_page_script(content);
  }
  g_object_unref(content);

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w->window);
  gtk_window_set_title(win, spec.title.c_str());
  gtk_window_set_decorated(win, spec.decorated);
  gtk_window_set_default_size(win, spec.width, spec.height);
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = spec.min_width;
    geometry.min_height = spec.min_height;
    gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (spec.centred) gtk_window_set_position(win, GTK_WIN_POS_CENTER);

  // The overlay leaves room for a child web view above the page.
  GtkWidget* overlay = gtk_overlay_new();
  g_signal_connect(overlay, "get-child-position", G_CALLBACK(place_overlay_child), nullptr);
  w->overlay = overlay;
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(w->view));
  gtk_container_add(GTK_CONTAINER(w->window), overlay);

  // Moving the unique_ptr into the map below does not move the record, so this pointer stays good
  // for the signal handlers until on_destroy erases the entry.
  ShellWindow* rec = w.get();
  g_object_set_data(G_OBJECT(w->window), "vantorel-shell", impl_.get());
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete_event), rec);
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), rec);
  g_signal_connect(w->window, "window-state-event", G_CALLBACK(on_window_state), rec);
  if (trace_enabled()) {
    auto free_label = +[](gpointer label, GClosure*) { delete static_cast<std::string*>(label); };
    // Each handler owns a copy of the label, freed with its closure, so a signal that comes during
    // teardown does not read a freed record.
    g_signal_connect_data(w->view, "notify::title", G_CALLBACK(on_title_changed), new std::string(spec.label),
                          free_label, GConnectFlags(0));
    g_signal_connect_data(w->view, "load-changed", G_CALLBACK(on_load_changed), new std::string(spec.label),
                          free_label, GConnectFlags(0));
  }
  if (remote) g_signal_connect(w->view, "close", G_CALLBACK(on_page_close), w->window);
  // Entered before loading, because load_builtin_page calls the core's scheme handler at once and
  // the window can then already be found by label.
  impl_->windows[spec.label] = std::move(w);

  if (remote) webkit_web_view_load_uri(rec->view, spec.url.c_str());
  else load_builtin_page(*impl_, rec->view, spec.page);
  gtk_widget_show_all(overlay);  // the page loads and runs even while the window stays hidden
  if (spec.visible) gtk_widget_show(rec->window);
  return std::nullopt;
}

bool GtkShell::has_window(const std::string& label) { return impl_->find(label) != nullptr; }

bool GtkShell::show_window(const std::string& label) {
  ShellWindow* w = impl_->find(label);
  if (!w) return false;
  gtk_widget_show(w->window);
  return true;
}

bool GtkShell::unminimize_window(const std::string& label) {
  ShellWindow* w = impl_->find(label);
  if (!w) return false;
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  // De-iconifying is only a request to the window manager and the state changes later. The flag is
  // set just for a window that is iconified now; otherwise no state change would be due to clear
  // it.
  if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED)) w->unminimizing = true;
  gtk_window_deiconify(GTK_WINDOW(w->window));
  return true;
}

// Presenting a window also un-minimises it: a window that stays minimised (no un-minimise asked
// for) is left as it is.
bool GtkShell::focus_window(const std::string& label) {
  ShellWindow* w = impl_->find(label);
  if (!w) return false;
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  const bool minimized = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
  // After unminimize_window the state may still say iconified, but unminimizing is set, so the
  // window is presented. A window that was just minimised is skipped, and the call still returns
  // true because the window exists.
  if (!minimized || w->unminimizing) gtk_window_present(GTK_WINDOW(w->window));
  return true;
}

bool GtkShell::hide_window(const std::string& label) {
  ShellWindow* w = impl_->find(label);
  if (!w) return false;
  gtk_widget_hide(w->window);
  return true;
}

std::optional<std::string> GtkShell::minimize_window(const std::string& label) {
  ShellWindow* w = impl_->find(label);
  if (!w) return no_window(label);
  // Drops a pending un-minimise, so that a later focus_window does not bring the window back up.
  w->unminimizing = false;
  gtk_window_iconify(GTK_WINDOW(w->window));
  return std::nullopt;
}

std::optional<bool> GtkShell::is_maximized(const std::string& label) {
  ShellWindow* w = impl_->find(label);
  if (!w) return std::nullopt;
  return gtk_window_is_maximized(GTK_WINDOW(w->window)) != FALSE;
}

// This asks the window manager and does not wait, so is_maximized may still give the old value
// right afterwards.
std::optional<std::string> GtkShell::set_maximized(const std::string& label, bool maximized) {
  ShellWindow* w = impl_->find(label);
  if (!w) return no_window(label);
  if (maximized) gtk_window_maximize(GTK_WINDOW(w->window));
  else gtk_window_unmaximize(GTK_WINDOW(w->window));
  return std::nullopt;
}

// A released button is not an error: the call returns nullopt without starting a drag. Texts are
// for an unknown label or a missing pointer or native window.
std::optional<std::string> GtkShell::start_dragging(const std::string& label) {
  ShellWindow* w = impl_->find(label);
  if (!w) return no_window(label);
  GdkWindow* gdk_window = gtk_widget_get_window(w->window);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w->window));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!gdk_window || !pointer) return std::string("no pointer to drag the window with");
  // The press reaches us after the page saw it; once the button is up there is nothing to drag.
  GdkModifierType mask{};
  gdk_window_get_device_position(gdk_window, pointer, nullptr, nullptr, &mask);
  if (!(mask & GDK_BUTTON1_MASK)) return std::nullopt;
  gint x = 0, y = 0;
  // The move drag needs the position relative to the screen, not to the window, so it is asked for
  // separately.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, x, y, GDK_CURRENT_TIME);
  return std::nullopt;
}

std::optional<WindowState> GtkShell::window_state(const std::string& label) {
  ShellWindow* w = impl_->find(label);
  if (!w) return std::nullopt;
  WindowState state;
  GdkWindow* gdk_window = gtk_widget_get_window(w->window);
  // Visible here means mapped, so a window that was made but not yet shown reads as false. The
  // flags below keep their initial values while there is no native window.
  state.visible = gtk_widget_get_mapped(w->window) != FALSE;
  if (gdk_window) {
    GdkWindowState flags = gdk_window_get_state(gdk_window);
    state.minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
    state.maximized = (flags & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    state.focused = (flags & GDK_WINDOW_STATE_FOCUSED) != 0;
  }
  return state;
}

bool GtkShell::close_window(const std::string& label) {
  ShellWindow* w = impl_->find(label);
  if (!w) return false;
  // Goes through "delete-event" like the window's own close button, so on_close_request may keep
  // the window. True means only that the window was found.
  gtk_window_close(GTK_WINDOW(w->window));
  return true;
}

std::optional<std::string> GtkShell::window_uri(const std::string& label) {
  ShellWindow* w = impl_->find(label);
  if (!w) return std::nullopt;
  const char* uri = webkit_web_view_get_uri(w->view);
  // An empty string means the window exists but its view has no address, while nullopt means there
  // is no such window.
  return std::string(uri ? uri : "");
}

bool GtkShell::eval_script(const std::string& label, const std::string& script) {
  ShellWindow* w = impl_->find(label);
  if (!w) return false;
  webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return true;
}

void GtkShell::emit(const std::string& event, const std::string& payload_json) {
  // Parsing and writing the payload again guarantees that what is spliced into the script is one
  // valid literal. Broken JSON becomes null, and the event still goes out.
  nlohmann::json payload = nlohmann::json::parse(payload_json, nullptr, false);
  if (payload.is_discarded()) payload = nullptr;
  const auto literal = [](const nlohmann::json& v) {
    return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  // Event "tick" with payload {"n":1} ends in _emit("tick",{"n":1}). The leading test makes the
  // script do nothing on a page where the bridge is not set up.
  const std::string script =
      "window.__LXR__&&window.__LXR__._emit(" + literal(event) + "," + literal(payload) + ");";
  for (auto& [label, w] : impl_->windows) {
    // The address is checked at each emit rather than when the window is made, so a view now
    // showing some other page gets no events.
    if (is_builtin_page_uri(webkit_web_view_get_uri(w->view)))
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
  }
}

std::optional<std::string> GtkShell::start_process(const std::vector<std::string>& argv) {
  return spawn_detached(argv);
}

}  // namespace vantorel::platform
