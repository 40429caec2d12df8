// Reading the login beacon out of what a connection to the login-sync listener sent:
//   GET /login?k=<sync key>&t=<access token>&e=<e-mail> HTTP/1.1
// The query starts after the first "/login?" anywhere in the received text and ends at the first
// blank, CR or LF (so a "/login?" in a header never takes in the line end or the next header),
// or at the end of the text when the sender finished sending.
#pragma once

#include <string>
#include <string_view>

namespace vantorel {

struct LoginBeacon {
  bool found = false;  // a whole query was found
  std::string key, token, email;
};

// received: the bytes read; complete: the sender ended its request (end of headers or of the
// stream), so a query running to the end of the bytes is whole. A query cut off by the size cap
// or the read timeout is not found.
LoginBeacon parse_login_request(std::string_view received, bool complete);

// Percent-decoding of one query value: "%" and two hex digits give that byte, any other "%"
// stays, "+" stays "+"; the bytes are then read as UTF-8 with U+FFFD for invalid sequences.
std::string decode_query_value(std::string_view value);

}  // namespace vantorel
