// A notice handed to the reminder centre, and its JSON form (seven text keys in declared order).
#pragma once

#include <string>

#include "core/json.h"

namespace vantorel {

struct Notice {
  std::string id;  // required on input
  std::string type;
  std::string level;  // "normal", "important" or "good"; anything else counts as "normal"
  std::string title;
  std::string body;
  std::string link;        // a console route, stored only
  std::string created_at;  // the producer's own text, stored only

  bool operator==(const Notice&) const = default;
};

// Reads a notice from an object or a seven-element array; throws JsonReadError.
Notice notice_from_json(const Json& v);
Json notice_to_json(const Notice& n);

// The de-duplication key of a day: type, "|", id.
std::string notice_key(const Notice& n);

}  // namespace vantorel
