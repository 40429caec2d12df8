// Reading the JSON that the browser sends. The browser writes broken page text as lone UTF-16
// surrogate escapes ("\ud800" without its pair), which a strict reader rejects: they are read as
// U+FFFD instead, and so is invalid UTF-8, so that no reply is lost over one bad character.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace vantorel::cdp {

// nullopt when the text is not JSON even so; the reader's error text is then in *error.
std::optional<SortedJson> parse_browser_json(std::string_view text, std::string* error = nullptr);

// The same for a whole message that the caller gives up (it is left empty or as it was). The
// message is let go as soon as its values are read, so a big one (a screenshot) costs about twice
// its size at the peak, not four times. 64 spare bytes of capacity after it spare a copy.
std::optional<SortedJson> parse_browser_message(std::string&& message, std::string* error = nullptr);

}  // namespace vantorel::cdp
