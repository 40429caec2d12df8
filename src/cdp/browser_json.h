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

}  // namespace vantorel::cdp
