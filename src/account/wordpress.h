// Publishing to a WordPress site through its REST API with an application password: checking the
// connection and creating a post. The user name and password reach curl only through a
// configuration on its standard input, never through its argument list.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "curl_runner.h"

namespace vantorel {

struct WpLogin {
  std::string site;  // as the user typed it; trailing slashes are removed
  std::string user;
  std::string pass;
};

struct WpPost {
  std::string title;
  std::string content;
  std::optional<std::string> status;  // "draft" when missing
};

// The replies of f4_wp_test and f4_wp_publish; every failure is an `ok` false reply.
Json wp_test(const WpLogin& login);
Json wp_publish(const WpLogin& login, const WpPost& post);
// Their replies to what curl brought back; `status` is the post status that was sent.
Json wp_test_reply(const CurlReply& reply);
Json wp_publish_reply(const CurlReply& reply, const std::string& status);

// The site address without the slashes at its end (only slashes, only at the end).
std::string wp_site_base(const std::string& site);

}  // namespace vantorel
