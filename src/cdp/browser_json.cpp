#include "browser_json.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/json_surrogates.h"
#include "core/text.h"

namespace vantorel::cdp {

namespace {
// The library's reader with the program's depth limit; a NUL byte (where the library would stop
// reading) makes the text unreadable, as any other byte after the value does.
SortedJson parse_limited(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) throw std::invalid_argument("NUL byte in JSON text");
  bool too_deep = false;
  auto limit = [&](int depth, SortedJson::parse_event_t event, SortedJson&) {
    if ((event == SortedJson::parse_event_t::object_start || event == SortedJson::parse_event_t::array_start) &&
        static_cast<std::size_t>(depth) >= kMaxJsonDepth)
      too_deep = true;
    return !too_deep;
  };
  SortedJson value = SortedJson::parse(text.begin(), text.end(), limit);
  if (too_deep) throw std::invalid_argument("JSON nested more than " + std::to_string(kMaxJsonDepth) + " levels deep");
  return value;
}
}  // namespace

std::optional<SortedJson> parse_browser_json(std::string_view text, std::string* error) {
  std::string valid;
  if (!utf8_valid(text)) {
    valid = utf8_lossy(text);
    text = valid;
  }
  try {
    return parse_limited(text);
  } catch (const std::invalid_argument& e) {
    if (error) *error = e.what();
    return std::nullopt;
  } catch (const SortedJson::exception& first) {  // parse_error, or out_of_range for a number such as 1e400
    if (text.find("\\u") == std::string_view::npos) {
      if (error) *error = first.what();
      return std::nullopt;
    }
    try {
      return parse_limited(replace_lone_surrogate_escapes(text));
    } catch (const std::exception&) {
      if (error) *error = first.what();
      return std::nullopt;
    }
  }
}

}  // namespace vantorel::cdp
