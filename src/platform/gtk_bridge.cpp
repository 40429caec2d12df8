#include "gtk_bridge.h"

#include <sys/random.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "gtk_shell_impl.h"
#include "core/dispatcher.h"

extern const char* const kBridgeScript;  // bridge.js, embedded at build time

namespace vantorel::platform {

namespace {

constexpr const char* kHandlerName = "vantorel";

std::string random_token() {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random source for the command bridge");
    }
    got += static_cast<size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

bool same_token(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// A property of the message object as UTF-8 text with its length (a NUL inside stays); nullopt
// when absent or not a string.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (v && jsc_value_is_string(v)) {
    GBytes* bytes = jsc_value_to_string_as_bytes(v);
    gsize size = 0;
    const char* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
    out = data ? std::string(data, size) : std::string();
    if (bytes) g_bytes_unref(bytes);
  }
  if (v) g_object_unref(v);
  return out;
}

JSCValue* js_string(JSCContext* context, const std::string& text) {
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  return value;
}

bool boolean_property(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  bool out = v && jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
  if (v) g_object_unref(v);
  return out;
}

// Answers one page call exactly once. ok()/error() may come from any thread; the answer itself is
// given on the main thread. A responder dropped without an answer fails the call.
class BridgeResponder : public Responder {
 public:
  BridgeResponder(WebKitScriptMessageReply* reply, JSCContext* context, std::string name)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        name_(std::move(name)) {}
  ~BridgeResponder() override { settle(false, "command " + name_ + " ended without a reply"); }

  void ok(std::string reply_json) override { settle(true, std::move(reply_json)); }
  void error(std::string text) override { settle(false, std::move(text)); }

 private:
  void settle(bool ok, std::string text) {
    if (answered_.exchange(true)) return;
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* context = context_;
    // Every answer is a value, its text kept with its length (an error text may hold a NUL, which
    // WebKit's error message would cut): a reply is its JSON text as a string, which the page's
    // bridge parses, so the page sees the keys in the order the core wrote them; an error is the
    // one-element array [text], which the bridge rejects with.
    post_to_main([reply, context, ok, text = std::move(text)] {
      JSCValue* body = js_string(context, text);
      JSCValue* answer = ok ? JSC_VALUE(g_object_ref(body))
                            : jsc_value_new_array(context, JSC_TYPE_VALUE, body, G_TYPE_NONE);
      webkit_script_message_reply_return_value(reply, answer);
      g_object_unref(answer);
      g_object_unref(body);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::string name_;
  std::atomic<bool> answered_{false};
};

}  // namespace

std::string bridge_refusal_text() { return "command refused: the caller is not a built-in page"; }

bool is_builtin_page_uri(const char* uri) { return uri && std::strncmp(uri, "lxrapp:", 7) == 0; }

struct Bridge::Site {
  Bridge* bridge;
  WebKitWebView* view;  // weak: cleared when the view goes away
  std::string label;
};

Bridge::Bridge(const IpcHandler* ipc) : ipc_(ipc), token_(random_token()) { set_page_settings("{}"); }

void Bridge::set_page_settings(const std::string& settings_json) {
  nlohmann::json settings = nlohmann::json::parse(settings_json, nullptr, false);
  if (!settings.is_object()) settings = nlohmann::json::object();
  settings_json_ = settings.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  script_ = std::string(kBridgeScript) + "(" + nlohmann::json(token_).dump() + "," + settings_json_ + ");\n";
}

void Bridge::attach(WebKitUserContentManager* content, WebKitWebView* view, const std::string& label) {
  static const char* const only_builtin[] = {"lxrapp://*/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(script_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, only_builtin, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  auto* site = new Site{this, view, label};
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&site->view));
  g_signal_connect_data(
      content, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
      G_CALLBACK(on_message), site,
      +[](gpointer data, GClosure*) {
        auto* s = static_cast<Site*>(data);
        if (s->view) g_object_remove_weak_pointer(G_OBJECT(s->view), reinterpret_cast<gpointer*>(&s->view));
        delete s;
      },
      GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer data) {
  auto* site = static_cast<Site*>(data);
  site->bridge->handle(*site, message, reply);
  return TRUE;
}

void Bridge::handle(Site& site, JSCValue* message, WebKitScriptMessageReply* reply) {
  // The guard: the token only the injected script knows, from a view that shows a built-in page.
  // Whatever fails it is refused with WebKit's own rejection, as a page without the bridge sees it.
  const bool is_object = jsc_value_is_object(message);
  std::optional<std::string> token = is_object ? string_property(message, "token") : std::nullopt;
  if (!token || !same_token(*token, token_) || !site.view ||
      !is_builtin_page_uri(webkit_web_view_get_uri(site.view))) {
    webkit_script_message_reply_return_error_message(reply, bridge_refusal_text().c_str());
    return;
  }
  std::optional<std::string> name = string_property(message, "cmd");
  auto responder = std::make_shared<BridgeResponder>(reply, jsc_value_get_context(message),
                                                     name.value_or(std::string()));
  if (!name) {
    responder->error("command call without a command name");
    return;
  }

  IpcCall call;
  call.name = *name;
  std::optional<std::string> args = string_property(message, "args");
  call.bytes_payload = !args && boolean_property(message, "bytes");
  call.args_json = args.value_or("{}");
  call.window_label = site.label;
  bool known = false;
  try {
    known = *ipc_ && (*ipc_)(call, responder);
  } catch (const std::exception& e) {
    responder->error(e.what());
    return;
  }
  if (!known) responder->error(command_not_found(call.name));
}

}  // namespace vantorel::platform
