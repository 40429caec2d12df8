#include "wordpress_commands.h"

#include <nlohmann/json.hpp>

#include "platform/app_context.h"
#include "wordpress.h"
#include "wp_credentials.h"

namespace vantorel {
namespace {

WpLogin read_login(const Args& args) {
  WpLogin login;
  login.site = args.string("site");
  login.user = args.string("user");
  login.pass = args.string("pass");
  return login;
}

Json f4_wp_test(const Args& args, App&) { return wp_test(read_login(args)); }

Json f4_wp_publish(const Args& args, App&) {
  WpLogin login = read_login(args);
  WpPost post;
  post.title = args.string("title");
  post.content = args.string("content");
  post.status = args.opt_string("status");
  return wp_publish(login, post);
}

// Keeps the application password in the protected store under the site address and user name.
Json f4_wp_save_pass(const Args& args, App&) {
  const std::string site = args.string("site");
  const std::string user = args.string("user");
  const std::string pass = args.string("pass");
  if (auto error = save_wp_password(site, user, pass)) throw CommandError{"保存应用密码失败: " + *error};
  return nullptr;
}

// The stored application password for the site address and user name ("" when none).
Json f4_wp_load_pass(const Args& args, App&) {
  const std::string site = args.string("site");
  const std::string user = args.string("user");
  return load_wp_password(site, user);
}

}  // namespace

void register_wordpress_commands(App& app) {
  Dispatcher& d = app.dispatcher();
  d.add("f4_wp_test", f4_wp_test);
  d.add("f4_wp_publish", f4_wp_publish);
  d.add("f4_wp_save_pass", f4_wp_save_pass);
  d.add("f4_wp_load_pass", f4_wp_load_pass);
}

}  // namespace vantorel
