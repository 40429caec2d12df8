#include "browser_json.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/json_surrogates.h"
#include "core/strict_json.h"
#include "core/text.h"
#include "websocket.h"
#include "wide_integers.h"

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

// Reads the message with simdjson, which keeps its strings in a buffer of its own, so the message
// can go before the values are built. What simdjson refuses and the library reads as well is mended
// in place first, so that a big message with one odd value costs no more than a plain one: lone
// surrogate escapes become \ufffd and integers beyond 64 bits the double the library makes of them.
// nullopt for anything else simdjson refuses (invalid UTF-8, errors): the library's reader decides
// those, as before.
std::optional<SortedJson> read_and_let_go(std::string& message) {
  static_assert(WsReceiver::kSpareCapacity >= simdjson::SIMDJSON_PADDING);
  if (message.capacity() - message.size() < simdjson::SIMDJSON_PADDING)
    message.reserve(message.size() + simdjson::SIMDJSON_PADDING);
  simdjson::dom::parser parser;  // its own, sized for this message, and gone with it
  if (parser.allocate(message.size(), kMaxJsonDepth)) return std::nullopt;
  simdjson::dom::element root;
  auto parse = [&] {
    return parser.parse(reinterpret_cast<const std::uint8_t*>(message.data()), message.size(), false).get(root);
  };
  // Each kind of mending at most once, as the error asks for it (a message can need both).
  bool surrogates_mended = false, integers_mended = false;
  for (auto error = parse(); error; error = parse()) {
    if (error == simdjson::STRING_ERROR && !surrogates_mended) {
      surrogates_mended = true;
      if (!mend_lone_surrogate_escapes(message)) return std::nullopt;
    } else if (error == simdjson::NUMBER_ERROR && !integers_mended) {
      integers_mended = true;
      if (!rewrite_wide_integers(message)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  std::string().swap(message);
  return sorted_json_of(root);
}

// The library's reader, which takes what simdjson does not.
std::optional<SortedJson> parse_with_library(std::string_view text, std::string* error) {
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

}  // namespace

std::optional<SortedJson> parse_browser_message(std::string&& message, std::string* error) {
  if (auto value = read_and_let_go(message)) return value;
  return parse_with_library(message, error);
}

std::optional<SortedJson> parse_browser_json(std::string_view text, std::string* error) {
  std::string message;
  message.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  message.append(text);
  return parse_browser_message(std::move(message), error);
}

}  // namespace vantorel::cdp
