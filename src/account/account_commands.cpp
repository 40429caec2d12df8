/*
 * Connects account command names to the stored sign-in data, the device id and the login window. A
 * handler takes its arguments and the App and returns a JSON reply, or null when it has nothing to
 * report; register_account_commands binds the handlers to the dispatcher. The handlers keep no
 * state of their own: what lasts between calls is in auth.json, and a failed save leaves as a
 * CommandError.
 */
#include "account_commands.h"

#include <nlohmann/json.hpp>

#include "auth_file.h"
#include "core/device_id.h"
#include "login_window.h"
#include "platform/app_context.h"

namespace vantorel {
namespace {

void save_or_fail(const std::string& token, const std::string& email, const std::optional<std::string>& refresh) {
  if (auto err = write_auth_file(token, email, refresh)) throw CommandError{*err};
}

// Accepts both integer tags of the library: a parsed 3300 is unsigned, an integer built from a
// signed C++ value is not. A parsed -5 and the float 3300.0 both fail.
bool non_negative_integer(const Json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

Json auth_token(const Args&, App&) { return auth_load_token(); }

Json auth_logout(const Args&, App& app) {
  delete_auth_file();
  if (app.shell().has_window(kLoginWindow)) app.shell().close_window(kLoginWindow);
  return nullptr;
}

// Keys in ascending order, as every assembled reply.
Json auth_status(const Args&, App&) {
  AuthFileValues file = read_auth_file();
  Json reply = Json::object();
  // A token that cannot be opened arrives here as absent, so it too reads as signed out.
  if (!file.token || file.token->empty()) {
    reply["logged_in"] = false;
    return reply;
  }
  reply["email"] = file.email.value_or("");
  reply["logged_in"] = true;
  reply["saved_at"] = file.saved_at ? *file.saved_at : Json(0);
  return reply;
}

// Arguments are read one statement at a time: the order of a call's arguments is unspecified, and
// the first one that cannot be read is the one the error names.
Json auth_save_token(const Args& args, App&) {
  std::string token = args.string("token");
  std::string email = args.string("email");
  // nullopt keeps the refresh token already stored; auth_save_full passes a string, so even an
  // empty one replaces it.
  save_or_fail(token, email, std::nullopt);
  return nullptr;
}

Json auth_save_full(const Args& args, App&) {
  std::string token = args.string("token"), email = args.string("email"), refresh = args.string("refreshToken");
  save_or_fail(token, email, refresh);
  return nullptr;
}

Json auth_get_refresh(const Args&, App&) {
  AuthFileValues file = read_auth_file();
  Json reply = Json::object();
  reply["email"] = file.email.value_or("");
  // A string, a fraction or a negative number becomes 0 here, whereas auth_status passes saved_at
  // on with whatever type it has.
  reply["expires_at"] = file.expires_at && non_negative_integer(*file.expires_at) ? *file.expires_at : Json(0);
  reply["refresh_token"] = file.refresh_token.value_or("");
  return reply;
}

Json v2_device_info(const Args&, App&) {
  Json reply = Json::object();
  reply["backend"] = "fnv1a-64";
  reply["device_id"] = device_id();
  return reply;
}

Json open_login(const Args&, App& app) { return auth_open_login(app); }

}  // namespace

void register_account_commands(App& app) {
  Dispatcher& d = app.dispatcher();
  d.add("auth_token", auth_token);
  d.add("auth_logout", auth_logout);
  d.add("auth_status", auth_status);
  d.add("auth_save_token", auth_save_token);
  d.add("auth_save_full", auth_save_full);
  d.add("auth_get_refresh", auth_get_refresh);
  d.add("v2_device_info", v2_device_info);
  d.add("auth_open_login", open_login);
}

}  // namespace vantorel
