// Base64 for screenshots and the WebSocket handshake.
#pragma once

#include <string>
#include <string_view>

namespace vantorel::cdp {

// Decodes the standard alphabet leniently: every byte outside it ("=", line breaks, anything
// else) is skipped wherever it stands, and bits left over at the end are dropped. Never fails.
std::string base64_decode_lenient(std::string_view text);

// Standard base64 with padding.
std::string base64_encode(std::string_view bytes);

}  // namespace vantorel::cdp
