// The JSON library's grammar and number rules, with the values built by our own handler of its
// parse events: the library's own tree builder searches an ordered object's fields for every key
// it adds, so one object of many keys took minutes.
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "json_object_builder.h"
#include "json_read.h"

namespace vantorel {

namespace {

class TreeBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t&) { return false; }  // JSON text has none

  bool start_object(std::size_t) { return open(Json::object(), true); }
  bool start_array(std::size_t) { return open(Json::array(), false); }
  bool key(string_t& k) {
    open_.back().slot = &open_.back().fields->add(k);
    return true;
  }
  bool end_object() {
    open_.back().fields->finish();
    return close();
  }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  Json take() { return std::move(root_); }

 private:
  struct Open {
    Json* value;
    std::unique_ptr<ObjectBuilder> fields;  // for an object
    Json* slot = nullptr;                   // the field its last key named
  };

  // Where the next value goes: the top, the end of the open array, or the field just named.
  Json* place() {
    if (open_.empty()) return &root_;
    Open& o = open_.back();
    if (!o.fields) {
      o.value->push_back(nullptr);
      return &o.value->back();
    }
    return o.slot;
  }
  bool put(Json v) {
    *place() = std::move(v);
    return true;
  }
  // The tree is never deeper than the limit: deeper text is refused while it is read.
  bool open(Json empty, bool object) {
    if (open_.size() >= kMaxJsonDepth) return false;
    Json* at = place();
    *at = std::move(empty);
    open_.push_back(Open{at, object ? std::make_unique<ObjectBuilder>(*at) : nullptr});
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Open> open_;
};

}  // namespace

std::optional<Json> parse_json_as_library(std::string_view text) {
  // The library ends its input at a NUL byte; JSON text never holds one outside an escape, so
  // whatever follows it would go unseen.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  TreeBuilder builder;
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
  return builder.take();
}

}  // namespace vantorel
