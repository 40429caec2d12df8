#include "browser_json.h"

#include <nlohmann/json.hpp>

#include "core/json_surrogates.h"
#include "core/text.h"

namespace vantorel::cdp {

std::optional<SortedJson> parse_browser_json(std::string_view text, std::string* error) {
  std::string valid;
  if (!utf8_valid(text)) {
    valid = utf8_lossy(text);
    text = valid;
  }
  try {
    return SortedJson::parse(text);
  } catch (const SortedJson::parse_error& first) {
    if (text.find("\\u") == std::string_view::npos) {
      if (error) *error = first.what();
      return std::nullopt;
    }
    try {
      return SortedJson::parse(replace_lone_surrogate_escapes(text));
    } catch (const SortedJson::parse_error&) {
      if (error) *error = first.what();
      return std::nullopt;
    }
  }
}

}  // namespace vantorel::cdp
