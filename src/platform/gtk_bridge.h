// The command bridge between the built-in pages and the core: the injected script (bridge.js),
// the script-message handler with its guard, and the responder that answers each call exactly
// once on the main thread.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell.h"

namespace vantorel::platform {

// What every call from a page that is not a built-in page gets instead of being dispatched.
std::string bridge_refusal_text();

// True when the URI belongs to a built-in page (scheme "lxrapp").
bool is_builtin_page_uri(const char* uri);

class Bridge {
 public:
  // ipc: where accepted calls go (looked up per call, so it may be installed later).
  explicit Bridge(const IpcHandler* ipc);

  // The object pages see as window.__LXR__.settings (JSON object text); applies to views attached
  // afterwards.
  void set_page_settings(const std::string& settings_json);

  // Puts the bridge into a window's web view: the script for the top frame of lxrapp: pages and
  // the message handler. Calls are accepted while `view` shows a built-in page.
  void attach(WebKitUserContentManager* content, WebKitWebView* view, const std::string& label);

 private:
  struct Site;
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer site);
  void handle(Site& site, JSCValue* message, WebKitScriptMessageReply* reply);

  const IpcHandler* ipc_;
  std::string token_;
  std::string settings_json_ = "{}";
  std::string script_;
};

}  // namespace vantorel::platform
