/*
 * Finds the login query in raw request text and splits it into its three known fields, without
 * parsing the rest of the HTTP request.
 */
#include "login_request.h"

#include "core/text.h"

namespace vantorel {
std::string decode_query_value(std::string_view value) { return percent_decode(value, false); }

LoginBeacon parse_login_request(std::string_view received, bool complete) {
  LoginBeacon beacon;
  const std::string text = utf8_lossy(received);
  constexpr std::string_view kMarker = "/login?";
  std::size_t start = text.find(kMarker);
  if (start == std::string::npos) return beacon;
  start += kMarker.size();
  std::size_t end = text.find_first_of(" \t\r\n", start);
  if (end == std::string::npos) {
    // With no terminator and the sender not finished, a token cut in the middle could pass for a
    // whole one.
    if (!complete) return beacon;
    end = text.size();
  }
  beacon.found = true;
  std::string_view query(text.data() + start, end - start);
  while (true) {
    std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    std::size_t eq = piece.find('=');
    std::string_view key = piece.substr(0, eq);
    std::string_view raw = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    // Splitting comes before decoding, so "%26" in a value stays part of it. Unknown names are
    // skipped, and a repeated name keeps its last value.
    if (key == "k") beacon.key = decode_query_value(raw);
    else if (key == "t") beacon.token = decode_query_value(raw);
    else if (key == "e") beacon.email = decode_query_value(raw);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return beacon;
}

}  // namespace vantorel
