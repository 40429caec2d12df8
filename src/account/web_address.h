// Reading a web address far enough to check it and to know its origin, with the error texts users
// see when the configured login page address is not valid ("relative URL without a base",
// "empty host", "invalid port number", "invalid domain character").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

struct WebAddress {
  std::string scheme;  // lower case
  std::string host;    // lower case; empty for schemes without a host
  // The origin as pages see it ("https://host", "http://127.0.0.1:8080"): only for http and
  // https addresses; other schemes have no origin a page could share.
  std::optional<std::string> origin;
};

// The address, or the error text in *error.
std::optional<WebAddress> parse_web_address(std::string_view text, std::string* error);

}  // namespace vantorel
