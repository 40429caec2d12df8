#include "wordpress_commands.h"

#include <nlohmann/json.hpp>

#include "platform/app_context.h"
#include "wordpress.h"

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

}  // namespace

void register_wordpress_commands(App& app) {
  Dispatcher& d = app.dispatcher();
  d.add("f4_wp_test", f4_wp_test);
  d.add("f4_wp_publish", f4_wp_publish);
}

}  // namespace vantorel
