/*
 * Takes an address apart from left to right: scheme, then authority, then host and port, with
 * path, query and fragment ignored. The first broken rule ends the parse with its error text.
 * Schemes outside the special list return early with only the scheme set, and an origin is built
 * only for http and https, after host and port have passed.
 */
#include "web_address.h"

#include <cctype>

namespace vantorel {
namespace {

bool is_special(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

int default_port(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

bool forbidden_host_char(unsigned char c) {
  return c <= 0x20 || c == 0x7f || c == '#' || c == '%' || c == '/' || c == ':' || c == '<' || c == '>' ||
         c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Returns nullopt so that a caller can store the text and leave in one statement; error may be
// null when the text is not wanted.
std::nullopt_t fail(std::string* error, const char* text) {
  if (error) *error = text;
  return std::nullopt;
}

}  // namespace

std::optional<WebAddress> parse_web_address(std::string_view text, std::string* error) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);

  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
    return fail(error, "relative URL without a base");
  for (std::size_t i = 1; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return fail(error, "relative URL without a base");
  }
  WebAddress out;
  out.scheme = lower(text.substr(0, colon));
  // "localhost:8080" also ends here: "localhost" is read as its scheme, and the result has no host
  // and no origin.
  if (!is_special(out.scheme)) return out;  // no host to check: such an address has no shared origin

  std::string_view rest = text.substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  // The user information goes before any colon is searched for, so the colon in "user:pw@host" is
  // not taken for a port separator. The last "@" counts, which lets a password contain one.
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host = authority, port_text;
  // Colons inside brackets belong to the address, so a port can only follow the "]": "[::1]:8080"
  // gives host "[::1]" and port "8080".
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail(error, "invalid IPv6 address");
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return fail(error, "invalid IPv6 address");
    if (!after.empty()) port_text = after.substr(1);
  } else if (std::size_t c = authority.rfind(':'); c != std::string_view::npos) {
    // Splitting at the last colon leaves "a:b" as the host of "a:b:80", which the character check
    // below rejects.
    host = authority.substr(0, c);
    port_text = authority.substr(c + 1);
  }
  // A file address may have an empty host; out.host stays empty even when one was given.
  if (out.scheme == "file") return out;
  if (host.empty()) return fail(error, "empty host");
  if (host.front() != '[')
    for (unsigned char c : host)
      if (forbidden_host_char(c)) return fail(error, "invalid domain character");

  int port = -1;
  if (!port_text.empty()) {
    // At most five digits keeps the sum at 99999 or less, so the int cannot overflow before the
    // range check. An empty port, as in "host:", leaves port at -1.
    if (port_text.size() > 5) return fail(error, "invalid port number");
    port = 0;
    for (char c : port_text) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return fail(error, "invalid port number");
      port = port * 10 + (c - '0');
    }
    if (port > 65535) return fail(error, "invalid port number");
  }
  out.host = lower(host);
  if (out.scheme == "http" || out.scheme == "https") {
    std::string origin = out.scheme + "://" + out.host;
    if (port >= 0 && port != default_port(out.scheme)) origin += ":" + std::to_string(port);
    out.origin = origin;
  }
  return out;
}

}  // namespace vantorel
