/*
 * Answers a page's built-in call in a fixed order: parse the name, ask the window capability, look
 * the operation up in a static table, run it on the calling window. Handlers return a JSON value
 * or throw, and serve_builtin_call turns the one into the ok reply and the other into the error
 * reply. Once a name parses as built-in the call is answered here, even if only with an error.
 */
#include "builtin_ops.h"

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app_config.h"
#include "core/dispatcher.h"
#include "platform/app_context.h"
#include "window_capability.h"

namespace vantorel {

namespace {

using nlohmann::json;
// An operation on the calling window; returns the reply value or throws the error text.
using Operation = std::function<json(App&, const std::string& label, const json& args)>;

// Turns the shell's optional error text into an exception, so that a handler can go straight on to
// its reply and the page gets the shell's own words.
void check(const std::optional<std::string>& error) {
  if (error) throw std::runtime_error(*error);
}

platform::WindowState state_of(App& app, const std::string& label) {
  auto state = app.shell().window_state(label);
  if (!state) throw std::runtime_error("window not found: " + label);
  return *state;
}

json toggle_maximize(App& app, const std::string& label, const json&) {
  auto& shell = app.shell();
  // A window the shell cannot report on counts as not maximized, so set_maximized is still called
  // and its error text is what the page sees.
  const bool now_max = !shell.is_maximized(label).value_or(false);
  check(shell.set_maximized(label, now_max));
  return nullptr;
}

// An absent key and a value of another type fail alike: {"event":5} is reported as a missing text
// argument.
std::string text_arg(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) throw std::runtime_error(std::string("missing text argument `") + key + "`");
  return it->get<std::string>();
}

// Built on the first call and shared afterwards. Keys have the "area:operation" form of the grant
// list, and an entry here stays out of reach until that list grants it too.
const std::map<std::string, Operation>& operations() {
  static const std::map<std::string, Operation> table = {
      {"window:start_dragging",
       [](App& app, const std::string& label, const json&) -> json {
         check(app.shell().start_dragging(label));
         return nullptr;
       }},
      {"window:internal_toggle_maximize", toggle_maximize},
      {"window:toggle_maximize", toggle_maximize},
      {"window:maximize",
       [](App& app, const std::string& label, const json&) -> json {
         check(app.shell().set_maximized(label, true));
         return nullptr;
       }},
      {"window:minimize",
       [](App& app, const std::string& label, const json&) -> json {
         check(app.shell().minimize_window(label));
         return nullptr;
       }},
      {"window:close",
       [](App& app, const std::string& label, const json&) -> json {
         if (!app.shell().close_window(label)) throw std::runtime_error("window not found: " + label);
         return nullptr;
       }},
      {"window:is_minimized",
       [](App& app, const std::string& label, const json&) -> json { return state_of(app, label).minimized; }},
      {"window:is_maximized",
       [](App& app, const std::string& label, const json&) -> json { return state_of(app, label).maximized; }},
      {"window:is_focused",
       [](App& app, const std::string& label, const json&) -> json { return state_of(app, label).focused; }},
      {"window:is_visible",
       [](App& app, const std::string& label, const json&) -> json { return state_of(app, label).visible; }},
      // Listeners live in the page's bridge; the native side delivers every event to every page.
      {"event:listen", [](App&, const std::string&, const json&) -> json { return nullptr; }},
      {"event:unlisten", [](App&, const std::string&, const json&) -> json { return nullptr; }},
      {"event:emit",
       [](App& app, const std::string&, const json& args) -> json {
         const std::string event = text_arg(args, "event");
         auto payload = args.find("payload");
         // Without a payload the event carries the JSON text null; a string payload keeps its
         // quotes, since it is dumped as JSON.
         app.shell().emit(event, payload == args.end() ? "null" : payload->dump());
         return nullptr;
       }},
      {"app:name", [](App&, const std::string&, const json&) -> json { return app_config().product_name; }},
      {"app:identifier", [](App&, const std::string&, const json&) -> json { return app_config().identifier; }},
      {"app:version", [](App&, const std::string&, const json&) -> json { return app_config().version; }},
  };
  return table;
}

}  // namespace

bool serve_builtin_call(App& app, const IpcCall& call, std::shared_ptr<Responder> reply) {
  const auto op = parse_builtin_call(call.name);
  if (!op) return false;
  // Checked before the lookup, so an ungranted operation is refused whether or not it has a
  // handler. "window:title" is granted but has no handler, so it passes here and ends as an
  // unknown command.
  if (!capability_allows(call.window_label, *op)) {
    reply->error(capability_refusal(call.window_label, *op));
    return true;
  }
  const auto it = operations().find(op->area + ":" + op->operation);
  if (it == operations().end()) {
    reply->error(command_not_found(call.name));
    return true;
  }
  // Parsing runs without exceptions: malformed text gives a discarded value, which is no object
  // and becomes {} below. Handlers can therefore rely on an object.
  json args = call.bytes_payload ? json::object() : json::parse(call.args_json.empty() ? "{}" : call.args_json,
                                                                nullptr, false);
  if (!args.is_object()) args = json::object();
  try {
    // The dump sits inside the try because it throws on text that is not valid UTF-8.
    reply->ok(it->second(app, call.window_label, args).dump());
  } catch (const std::exception& e) {
    reply->error(e.what());
  }
  return true;
}

}  // namespace vantorel
