/*
 * Converts notices between JSON and the Notice struct, and builds the key that tells a repeat from
 * a new notice.
 */
#include "notice.h"

#include <nlohmann/json.hpp>

#include "core/json_read.h"

namespace vantorel {

// The fields are asked for in declared order because the array form has no names to match. An
// absent optional field stays an empty string.
Notice notice_from_json(const Json& v) {
  RecordFields f(v, "Notice", 7);
  Notice n;
  n.id = read_json_string(f.next_required("id"));
  std::string* optional_fields[] = {&n.type, &n.level, &n.title, &n.body, &n.link, &n.created_at};
  const char* keys[] = {"type", "level", "title", "body", "link", "created_at"};
  for (int i = 0; i < 6; ++i)
    if (const Json* field = f.next(keys[i])) *optional_fields[i] = read_json_string(*field);
  return n;
}

Json notice_to_json(const Notice& n) {
  Json j = Json::object();
  j["id"] = n.id;
  j["type"] = n.type;
  j["level"] = n.level;
  j["title"] = n.title;
  j["body"] = n.body;
  j["link"] = n.link;
  j["created_at"] = n.created_at;
  return j;
}

// Id "7" gives "task_due|7" or "audit_result|7", so equal ids of different types stay apart.
std::string notice_key(const Notice& n) { return n.type + "|" + n.id; }

}  // namespace vantorel
