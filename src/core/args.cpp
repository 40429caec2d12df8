/*
 * Reads typed arguments out of a command's JSON payload and turns a missing or mistyped value into
 * a CommandError that names the key and the command. The getters all go through find, which
 * separates a payload that cannot hold keys from a key that is just absent. Required getters then
 * treat absence as an error, while the opt_ getters give nullopt for both absence and null. The
 * payload is held by pointer, so it must outlive the Args.
 */
#include <cmath>
#include <nlohmann/json.hpp>

#include "command.h"
#include "json_read.h"

namespace vantorel {

Args::Args(std::string command, const Json* object, std::string no_object_reason)
    : command_(std::move(command)), object_(object), no_object_reason_(std::move(no_object_reason)) {}

void Args::fail(const char* key, const std::string& reason) const {
  // Callers rely on this never returning: after a failed check they go straight on to use the
  // value.
  throw CommandError{"invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason};
}

void Args::wrong_type(const char* key, const Json& got, const char* expected) const {
  fail(key, "invalid type: " + describe_json_value(got) + ", expected " + expected);
}

const Json* Args::find(const char* key) const {
  // A reason given at construction takes precedence; without one, the missing object is reported
  // as a bytes payload.
  if (!object_ && !no_object_reason_.empty()) fail(key, no_object_reason_);
  if (!object_)
    fail(key, "command " + command_ + " expected a value for key " + key +
                  " but the IPC call used a bytes payload");
  // JSON of another kind has no keys, so a lookup in it reports absence: required getters fail and
  // optional ones give nullopt.
  if (!object_->is_object()) return nullptr;
  auto it = object_->find(key);
  return it == object_->end() ? nullptr : &*it;
}

const Json& Args::require(const char* key) const {
  const Json* v = find(key);
  // A null value counts as present here, so string() on null reports a wrong type, not a missing
  // key.
  if (!v) fail(key, "command " + command_ + " missing required key " + key);
  return *v;
}

std::string Args::string(const char* key) const {
  const Json& v = require(key);
  if (!v.is_string()) wrong_type(key, v, "a string");
  return v.get<std::string>();
}

bool Args::boolean(const char* key) const {
  const Json& v = require(key);
  if (!v.is_boolean()) wrong_type(key, v, "a boolean");
  return v.get<bool>();
}

double Args::number(const char* key) const {
  const Json& v = require(key);
  // Integers pass as well and are converted, so 3 gives 3.0.
  if (!v.is_number()) wrong_type(key, v, "f64");
  return v.get<double>();
}

std::vector<std::string> Args::string_list(const char* key) const {
  const Json& v = require(key);
  if (!v.is_array()) wrong_type(key, v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const Json& item : v) {
    // One item of another type fails the whole list, and the message describes that item under the
    // list's key.
    if (!item.is_string()) wrong_type(key, item, "a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

Json Args::value_list(const char* key) const {
  const Json& v = require(key);
  // Only the outer array is checked; the caller has to test the type of each element.
  if (!v.is_array()) wrong_type(key, v, "a sequence");
  return v;
}

Json Args::value(const char* key) const { return require(key); }

std::optional<std::string> Args::opt_string(const char* key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) wrong_type(key, *v, "a string");
  return v->get<std::string>();
}

std::optional<bool> Args::opt_boolean(const char* key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_boolean()) wrong_type(key, *v, "a boolean");
  return v->get<bool>();
}

std::optional<std::uint64_t> Args::opt_count(const char* key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  // nlohmann counts unsigned values as integers too, so they are taken first and the next branch
  // sees only signed ones. -1 is then an invalid value, while 5.0 is a float and gets the type
  // error.
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    if (v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
    fail(key, "invalid value: " + describe_json_value(*v) + ", expected usize");
  }
  wrong_type(key, *v, "usize");
}

std::optional<std::int64_t> Args::opt_integer(const char* key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) {
    // Comparing as unsigned avoids a cast that could turn negative: 9223372036854775807 passes,
    // and one more is an invalid value.
    if (v->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
      return static_cast<std::int64_t>(v->get<std::uint64_t>());
    fail(key, "invalid value: " + describe_json_value(*v) + ", expected i64");
  }
  wrong_type(key, *v, "i64");
}

std::optional<Json> Args::opt_value(const char* key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  return *v;
}

}  // namespace vantorel
