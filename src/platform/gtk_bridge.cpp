#include "gtk_bridge.h"

#include <sys/random.h>

#include <cctype>
#include <cstring>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "gtk_shell_impl.h"
#include "core/dispatcher.h"
#include "core/json_read.h"
#include "core/json_surrogates.h"
#include "core/script_text.h"
#include "core/text.h"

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

// The page's string for a text of the core, bytes that are not UTF-8 read as U+FFFD each, as
// js_string_literal reads them for an answer given later: both ways give the page the same text.
JSCValue* js_string(JSCContext* context, const std::string& text) {
  const std::string valid = utf8_lossy(text);
  GBytes* bytes = g_bytes_new(valid.data(), valid.size());
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  return value;
}

// Each page load of a view has a number of its own, counted up when a new load commits: a
// navigation, a reload, a page given as HTML text. The old page is gone then.
GQuark page_load_quark() {
  static const GQuark quark = g_quark_from_static_string("vantorel-bridge-page-load");
  return quark;
}

guint page_load(WebKitWebView* view) { return GPOINTER_TO_UINT(g_object_get_qdata(G_OBJECT(view), page_load_quark())); }

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED)
    g_object_set_qdata(G_OBJECT(view), page_load_quark(), GUINT_TO_POINTER(page_load(view) + 1));
}

bool boolean_property(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  bool out = v && jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
  if (v) g_object_unref(v);
  return out;
}

// Answers one page call exactly once. ok()/error() may come from any thread.
//
// The message's JS context is WebKit's shared one, good for the handler's turn of the main loop
// only: WebKit drops it after a quiet spell and builds a new one on the next use, so a context or
// value kept until a late answer may belong to a torn-down machine. Nothing of the engine is
// therefore kept past the handler: an answer that is there before the handler returns goes back
// as the message's reply; otherwise the reply says "later" at once (the number 0) and the answer
// reaches the page as script, which the injected bridge matches to its call by the call's id.
// A later answer goes only to the page load that made the call: once the view has committed
// another load (a reload counts), the answer is dropped here and no page sees it.
class BridgeResponder : public Responder {
 public:
  BridgeResponder(WebKitWebView* view, std::string call_id, std::string name)
      : call_id_(std::move(call_id)), name_(std::move(name)), page_load_(page_load(view)) {
    g_weak_ref_init(&view_, view);
  }
  ~BridgeResponder() override {
    settle(false, "command " + name_ + " ended without a reply");
    g_weak_ref_clear(&view_);
  }

  void ok(std::string reply_json) override { settle(true, std::move(reply_json)); }
  void error(std::string text) override { settle(false, std::move(text)); }

  // Ends the handler's turn: answers the message with the result when it is already there, else
  // with the mark that the result comes later.
  void reply_to_message(WebKitScriptMessageReply* reply, JSCContext* context) {
    std::optional<Outcome> held;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      in_handler_ = false;
      held = std::move(held_);
    }
    JSCValue* answer = held ? answer_value(context, held->ok, held->text) : jsc_value_new_number(context, 0);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
  }

 private:
  struct Outcome {
    bool ok;
    std::string text;
  };

  // Every answer is a value, its text kept with its length (an error text may hold a NUL, which
  // WebKit's error message would cut): a reply is its JSON text as a string, which the page's
  // bridge parses, so the page sees the keys in the order the core wrote them; an error is the
  // one-element array [text], which the bridge rejects with.
  static JSCValue* answer_value(JSCContext* context, bool ok, const std::string& text) {
    JSCValue* body = js_string(context, text);
    if (ok) return body;
    JSCValue* array = jsc_value_new_array(context, JSC_TYPE_VALUE, body, G_TYPE_NONE);
    g_object_unref(body);
    return array;
  }

  void settle(bool ok, std::string text) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (answered_) return;
      answered_ = true;
      if (in_handler_ && g_main_context_is_owner(g_main_context_default())) {
        held_ = Outcome{ok, std::move(text)};
        return;
      }
    }
    // The page's bridge takes the answer by the call's id.
    std::string script = "location.protocol===\"lxrapp:\"&&window.__LXR__&&window.__LXR__._settle(" +
                         js_string_literal(call_id_) + "," + (ok ? "true," : "false,") + js_string_literal(text) +
                         ");";
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&view_));
    if (!view) return;  // the window is gone, and the call with it
    // The reference taken here is given back on the main thread, after the script is handed over.
    post_to_main([view, load = page_load_, script = std::move(script)] {
      if (page_load(view) == load)
        webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
      g_object_unref(view);
    });
  }

  GWeakRef view_;
  std::string call_id_;
  std::string name_;
  const guint page_load_;  // the load of the view's page that made the call
  std::mutex mutex_;
  bool answered_ = false;
  bool in_handler_ = true;
  std::optional<Outcome> held_;
};

// A call id as the injected bridge makes them: the page's random prefix and a counter.
bool is_call_id(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.') return false;
  return true;
}

// The command name, sent as JSON text so that it arrives whole: a lone surrogate reads as U+FFFD
// and a NUL stays inside.
std::optional<std::string> command_name(JSCValue* message) {
  std::optional<std::string> text = string_property(message, "cmd");
  if (!text) return std::nullopt;
  std::optional<Json> name = parse_json_arguments(replace_lone_surrogate_escapes(*text));
  if (!name || !name->is_string()) return std::nullopt;
  return name->get<std::string>();
}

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
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);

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
  std::optional<std::string> id = string_property(message, "id");
  if (!id || !is_call_id(*id)) {
    webkit_script_message_reply_return_error_message(reply, "command call without a call id");
    return;
  }
  std::optional<std::string> name = command_name(message);
  auto responder = std::make_shared<BridgeResponder>(site.view, *id, name.value_or(std::string()));
  if (!name) {
    responder->error("command call without a command name");
  } else {
    IpcCall call;
    call.name = *name;
    std::optional<std::string> args = string_property(message, "args");
    call.bytes_payload = !args && boolean_property(message, "bytes");
    call.args_json = args.value_or("{}");
    call.window_label = site.label;
    try {
      if (!(*ipc_ && (*ipc_)(call, responder))) responder->error(command_not_found(call.name));
    } catch (const std::exception& e) {
      responder->error(e.what());
    }
  }
  responder->reply_to_message(reply, jsc_value_get_context(message));
}

}  // namespace vantorel::platform
