/*
 * Answers desktop notification calls on a thread that runs its own GLib main context, so a test
 * can block while calls are served. The constructor returns once the attempt to connect and take
 * the name has ended, whether or not it succeeded. From then on the loop hands calls to on_call,
 * which records them under m_ for the waiting test to read. The destructor ends the loop and joins
 * the thread before it releases the bus objects.
 */
#include "fake_notification_server.h"

#include <chrono>

namespace vantorel::testing {
namespace {

// GDBus turns away calls whose arguments do not match these signatures, so on_call can unpack
// Notify's arguments 3 and 4 as strings without checking. Changing the order here means changing
// those indexes.
const char* const kInterface = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/>
  </method>
</interface></node>)";

}  // namespace

FakeNotificationServer::FakeNotificationServer(std::vector<std::string> capabilities, bool silent)
    : capabilities_(std::move(capabilities)), silent_(silent) {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  std::mutex& m = m_;
  std::condition_variable& cv = cv_;
  bool started = false;
  thread_ = std::thread([&, this] {
    // Has to come before the registration: GDBus delivers an object's calls to the thread-default
    // context of the registering thread, and loop_ runs this one.
    g_main_context_push_thread_default(context_);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bus_ = address ? g_dbus_connection_new_for_address_sync(
                         address,
                         GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                         nullptr, nullptr, nullptr)
                   : nullptr;
    g_free(address);
    if (bus_) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
      static const GDBusInterfaceVTable vtable = {&FakeNotificationServer::on_call, nullptr, nullptr, {}};
      // Registered before the name is requested, so a client that sees the name owned also finds
      // the object behind it.
      g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      g_dbus_node_info_unref(node);
      GVariant* reply = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        // As the request does not queue, a name that is already taken gives another result and
        // owned_ stays false.
        owned_ = result == 1;  // PRIMARY_OWNER
        g_variant_unref(reply);
      }
    }
    {
      // Reached with or without a bus, so the constructor's wait ends either way. The lock also
      // makes bus_ and owned_ visible to the constructing thread.
      std::lock_guard lock(m);
      started = true;
      cv.notify_all();
    }
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
  std::unique_lock lock(m_);
  cv_.wait(lock, [&] { return started; });
}

FakeNotificationServer::~FakeNotificationServer() {
  // The thread has held the context since pushing it, so this is queued for the loop instead of
  // running here. A direct quit could come before g_main_loop_run, be lost, and leave the join
  // waiting.
  g_main_context_invoke(context_, +[](gpointer loop) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }, loop_);
  thread_.join();
  for (GDBusMethodInvocation* i : unanswered_) g_object_unref(i);
  if (bus_) {
    // Closing the connection makes the bus drop the name, so a later server can take it.
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void FakeNotificationServer::on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                     GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<FakeNotificationServer*>(data);
  std::lock_guard lock(self->m_);
  ++self->calls_;
  // Waiters are woken before seen_ is filled, but the lock is held until the call is handled, so
  // they look only once the record is there.
  self->cv_.notify_all();
  if (self->silent_) {
    self->unanswered_.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)));
    return;
  }
  const std::string name = method;
  if (name == "GetCapabilities") {
    GVariantBuilder caps;
    g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
    for (const auto& c : self->capabilities_) g_variant_builder_add(&caps, "s", c.c_str());
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
  } else if (name == "Notify") {
    const char *summary = nullptr, *body = nullptr;
    g_variant_get_child(params, 3, "&s", &summary);
    g_variant_get_child(params, 4, "&s", &body);
    self->seen_.push_back(Notification{summary, body});
    // The id is the count after the push: the first call gets 1 and is seen_[0]. The id a caller
    // asks to replace is ignored.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", static_cast<guint32>(self->seen_.size())));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "tests", "1", "1.2"));
  } else {
    // Of the methods in kInterface only CloseNotification gets here; a null value sends an empty
    // reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

std::optional<FakeNotificationServer::Notification> FakeNotificationServer::wait_notification(std::size_t n,
                                                                                              double seconds) {
  std::unique_lock lock(m_);
  // Calls recorded earlier count too: n = 1 is met as soon as two have ever arrived.
  if (!cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return seen_.size() > n; }))
    return std::nullopt;
  return seen_[n];
}

std::size_t FakeNotificationServer::calls_seen() {
  std::lock_guard lock(m_);
  return calls_;
}

}  // namespace vantorel::testing
