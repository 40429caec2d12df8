// The outcome of a DevTools operation: a value, or a failure text meant for display that every
// layer passes upward unchanged (adding its own prefix where it has one). Operations without a
// value return std::optional<std::string>: the failure text, or nothing on success.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace vantorel::cdp {

struct Failure {
  std::string text;
};

template <class T>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : v_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const std::string& error() const { return std::get<1>(v_).text; }

 private:
  std::variant<T, Failure> v_;
};

}  // namespace vantorel::cdp
