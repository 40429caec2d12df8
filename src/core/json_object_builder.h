// Builds a JSON object field by field as a reader meets its keys, in time that grows with the
// number of keys as n log n at most. A repeated key keeps the place where it first stood and takes
// the value given last, as the JSON library's own reader does; the library's ordered object would
// instead search all of its fields for every key it is given, which makes one object of many keys
// take minutes.
#pragma once

#include <cstddef>
#include <string_view>

#include "json.h"

namespace vantorel {

class ObjectBuilder {
 public:
  // object: made an empty JSON object; it must outlive the builder.
  explicit ObjectBuilder(Json& object);

  void reserve(std::size_t fields);
  // The value of a new field after the others, for the caller to set. The reference holds until
  // the next call.
  Json& add(std::string_view key);
  // Merges the fields of every repeated key into its first one, which takes the last value.
  // Returns whether some key was repeated.
  bool finish();

 private:
  Json& object_;
};

}  // namespace vantorel
