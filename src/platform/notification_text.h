// The texts of a desktop notification as the notification server gets them. D-Bus carries only
// valid UTF-8 without NUL bytes, so a NUL or a broken sequence becomes U+FFFD instead of cutting the
// text or losing the toast. A server that announces "body-markup" reads the body as markup: the
// body is then escaped, so that it shows as the plain text it is. The summary is plain text for
// every server and is not escaped.
#pragma once

#include <string>
#include <string_view>

namespace vantorel::platform {

std::string notification_summary(std::string_view title);
std::string notification_body(std::string_view body, bool server_reads_markup);

}  // namespace vantorel::platform
