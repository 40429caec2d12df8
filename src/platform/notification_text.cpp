/*
 * Rebuilds a notification's title and body character by character through one shared helper; only
 * the body can ask for escaping.
 */
#include "notification_text.h"

#include "core/text.h"

namespace vantorel::platform {
namespace {

// Valid UTF-8 with every NUL replaced; with markup, also escaped for the server's markup.
std::string dbus_text(std::string_view text, bool markup) {
  std::string out;
  out.reserve(text.size());
  // No step here: utf8_next moves i forward.
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = utf8_next(text, i);
    // Without markup the switch sees 0, which matches no case, so "&" stays as it is.
    switch (markup ? c : U'\0') {
      // continue takes the next character; break would append the raw "&" too.
      case U'&': out += "&amp;"; continue;
      case U'<': out += "&lt;"; continue;
      case U'>': out += "&gt;"; continue;
      case U'"': out += "&quot;"; continue;
      case U'\'': out += "&apos;"; continue;
      default: break;
    }
    utf8_append(out, c == 0 ? char32_t{0xFFFD} : c);
  }
  return out;
}

}  // namespace

std::string notification_summary(std::string_view title) { return dbus_text(title, false); }

std::string notification_body(std::string_view body, bool server_reads_markup) {
  return dbus_text(body, server_reads_markup);
}

}  // namespace vantorel::platform
