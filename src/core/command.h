// What a command handler sees of one call: its arguments, read with the error texts that pages
// rely on, and the error a handler throws to fail the call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json.h"

namespace vantorel {

// Thrown by a handler (or by Args) to fail the call with a text meant for display.
struct CommandError {
  std::string text;
};

// Reads the arguments of one call. Every reader throws CommandError with
// "invalid args `key` for command `name`: <reason>" when the argument cannot be read.
class Args {
 public:
  // object: the argument object; null when there is none. Every key read then fails with
  // no_object_reason, or with the bytes-payload reason when that is empty.
  Args(std::string command, const Json* object, std::string no_object_reason = {});

  const std::string& command() const { return command_; }

  std::string string(const char* key) const;
  bool boolean(const char* key) const;
  double number(const char* key) const;
  std::vector<std::string> string_list(const char* key) const;
  Json value_list(const char* key) const;  // a JSON array
  Json value(const char* key) const;       // any JSON value; present null is accepted as null

  std::optional<std::string> opt_string(const char* key) const;
  std::optional<bool> opt_boolean(const char* key) const;
  std::optional<std::uint64_t> opt_count(const char* key) const;  // integer >= 0
  std::optional<std::int64_t> opt_integer(const char* key) const;
  std::optional<Json> opt_value(const char* key) const;

  // Fails the call with the argument error for key, for handlers that read a value further.
  [[noreturn]] void fail(const char* key, const std::string& reason) const;

 private:
  const Json* find(const char* key) const;  // nullptr when missing; throws for a bytes payload
  const Json& require(const char* key) const;
  [[noreturn]] void wrong_type(const char* key, const Json& got, const char* expected) const;

  std::string command_;
  const Json* object_;
  std::string no_object_reason_;
};

}  // namespace vantorel
