// Child web views of GtkShell: the embedded AI page laid over a window's page.
#include <cmath>
#include <future>
#include <memory>

#include "gtk_shell.h"
#include "gtk_shell_impl.h"

namespace vantorel::platform {

namespace {

// Name of the data slot on each child widget that carries its rectangle from set_rect to
// place_overlay_child; both must use the same key.
constexpr const char* kRectKey = "vantorel-child-rect";

// Runs fn on the main thread and waits for its value; at once when called there.
template <class T>
T on_main(std::function<T()> fn) {
  // Running in place is needed here: the main thread would otherwise wait for a queued function
  // that it alone can run.
  if (g_main_context_is_owner(g_main_context_default())) return fn();
  // The promise is shared because std::function needs a copyable lambda and a promise can only be
  // moved. Since the caller waits, the lambdas below may capture their arguments by reference.
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> result = promise->get_future();
  post_to_main([promise, fn = std::move(fn)] { promise->set_value(fn()); });
  return result.get();
}

// Rounds to the nearest pixel with halves away from zero, so 10.5 becomes 11 and 10.4 becomes 10.
int whole(double v) { return static_cast<int>(std::lround(v)); }

// Records where a child should lie; the overlay reads it back when it next lays out its children.
// A negative width such as -3 is stored as 0, since GTK's size request gives -1 a meaning of its
// own.
void set_rect(GtkWidget* view, double x, double y, double width, double height) {
  auto* rect = g_new(GdkRectangle, 1);
  *rect = GdkRectangle{whole(x), whole(y), std::max(0, whole(width)), std::max(0, whole(height))};
  // The widget owns the rectangle from here: g_free runs when a later call replaces it or the
  // widget is finalized.
  g_object_set_data_full(G_OBJECT(view), kRectKey, rect, g_free);
  gtk_widget_set_size_request(view, rect->width, rect->height);
  // A pure move leaves the size request unchanged, so the new position needs this explicit request
  // for a layout pass.
  gtk_widget_queue_resize(view);
}

struct Evaluated {
  std::function<void(bool)> done;
};

// Takes back ownership of the Evaluated allocated in eval_in_child_view. A script that throws
// yields no value, so done gets false; a script whose result is undefined still yields a value
// object and counts as run.
void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Evaluated> evaluated(static_cast<Evaluated*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  const bool ran = value != nullptr;
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  if (evaluated->done) evaluated->done(ran);
}

}  // namespace

// Answers the overlay's "get-child-position" signal. FALSE, for a child without a stored
// rectangle, leaves the placement to GTK's own alignment rules.
gboolean place_overlay_child(GtkOverlay*, GtkWidget* child, GdkRectangle* area, gpointer) {
  auto* rect = static_cast<GdkRectangle*>(g_object_get_data(G_OBJECT(child), kRectKey));
  if (!rect) return FALSE;
  *area = *rect;
  return TRUE;
}

bool GtkShell::parent_window_exists(const std::string& label) {
  return on_main<bool>([&] { return impl_->find(label) != nullptr; });
}

// Failure is reported as id 0 with a text, success as a new id with an empty text.
ChildViewCreated GtkShell::create_child_view(const ChildViewSpec& spec) {
  return on_main<ChildViewCreated>([&]() -> ChildViewCreated {
    ShellWindow* parent = impl_->find(spec.parent);
    if (!parent || !parent->overlay) return ChildViewCreated{0, "window not found: " + spec.parent};
    WebKitSettings* settings = webkit_settings_new();
    if (spec.extra_browser_args)
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // A content manager of its own: the remote page gets no command bridge and no test script.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->web_context(), "settings",
                                              settings, "user-content-manager", content, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    // Turns the floating reference into one held for the children map. The overlay adds its own,
    // so the pointer in the map stays valid even if the parent window is destroyed first.
    g_object_ref_sink(view);
    gtk_widget_set_name(GTK_WIDGET(view), spec.label.c_str());
    set_rect(GTK_WIDGET(view), spec.x, spec.y, spec.width, spec.height);
    gtk_overlay_add_overlay(GTK_OVERLAY(parent->overlay), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    webkit_web_view_load_uri(view, spec.url.c_str());
    ChildViewId id = impl_->next_child++;
    impl_->children[id] = view;
    trace("child view " + spec.label + " opened: " + spec.url);
    return ChildViewCreated{id, {}};
  });
}

void GtkShell::close_child_view(ChildViewId id) {
  on_main<bool>([&] {
    auto it = impl_->children.find(id);
    if (it == impl_->children.end()) return false;
    WebKitWebView* view = it->second;
    // The entry goes before the widget is destroyed, so nothing that runs during destruction can
    // find the view by its id. The final unref then gives up the map's reference.
    impl_->children.erase(it);
    gtk_widget_destroy(GTK_WIDGET(view));
    g_object_unref(view);
    return true;
  });
}

// nullopt means the script was handed over, not that it has run; that is told later through done.
// When the id is unknown the text is returned and done is not called.
std::optional<std::string> GtkShell::eval_in_child_view(ChildViewId id, const std::string& script,
                                                        std::function<void(bool)> done) {
  return on_main<std::optional<std::string>>([&]() -> std::optional<std::string> {
    auto it = impl_->children.find(id);
    if (it == impl_->children.end()) return std::string("the child view is gone");
    webkit_web_view_evaluate_javascript(it->second, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, on_evaluated, new Evaluated{std::move(done)});
    return std::nullopt;
  });
}

// nullopt covers both an unknown id and a view that has no address yet.
std::optional<std::string> GtkShell::child_view_uri(ChildViewId id) {
  return on_main<std::optional<std::string>>([&]() -> std::optional<std::string> {
    auto it = impl_->children.find(id);
    if (it == impl_->children.end()) return std::nullopt;
    const char* uri = webkit_web_view_get_uri(it->second);
    if (!uri) return std::nullopt;
    return std::string(uri);
  });
}

bool GtkShell::place_child_view(ChildViewId id, double x, double y, double width, double height) {
  return on_main<bool>([&] {
    auto it = impl_->children.find(id);
    if (it == impl_->children.end()) return false;
    set_rect(GTK_WIDGET(it->second), x, y, width, height);
    return true;
  });
}

bool GtkShell::show_child_view(ChildViewId id, bool visible) {
  return on_main<bool>([&] {
    auto it = impl_->children.find(id);
    if (it == impl_->children.end()) return false;
    gtk_widget_set_visible(GTK_WIDGET(it->second), visible);
    return true;
  });
}

bool GtkShell::focus_child_view(ChildViewId id) {
  return on_main<bool>([&] {
    auto it = impl_->children.find(id);
    if (it == impl_->children.end()) return false;
    gtk_widget_grab_focus(GTK_WIDGET(it->second));
    return true;
  });
}

}  // namespace vantorel::platform
