#include "json_object_builder.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "repeated_keys.h"

namespace vantorel {

namespace {
// The ordered object is a vector of fields: appending to it directly skips its own search.
Json::object_t::Container& fields_of(Json& object) {
  return static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
}
}  // namespace

ObjectBuilder::ObjectBuilder(Json& object) : object_(object) { object_ = Json::object(); }

void ObjectBuilder::reserve(std::size_t fields) { fields_of(object_).reserve(fields); }

Json& ObjectBuilder::add(std::string_view key) {
  auto& fields = fields_of(object_);
  fields.emplace_back(std::string(key), nullptr);
  return fields.back().second;
}

bool ObjectBuilder::finish() {
  auto& fields = fields_of(object_);
  std::vector<std::string_view> keys;
  keys.reserve(fields.size());
  for (const auto& field : fields) keys.emplace_back(field.first);
  auto repeats = repeated_keys(keys);
  if (repeats.empty()) return false;
  std::vector<bool> dropped(fields.size());
  for (auto [first, repeat] : repeats) {  // in the order met: the last value stays
    fields[first].second = std::move(fields[repeat].second);
    dropped[repeat] = true;
  }
  Json::object_t::Container kept;
  kept.reserve(fields.size() - repeats.size());
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (!dropped[i]) kept.emplace_back(std::move(fields[i].first), std::move(fields[i].second));
  fields.swap(kept);
  return true;
}

}  // namespace vantorel
