/*
 * Builds ids from a clock that moves strictly forward, and signatures from joined text parts.
 */
#include "ids.h"

#include <cstdio>

#include "core/clock.h"
#include "core/device_id.h"

namespace vantorel::store {

std::string id_for_ms(std::int64_t t) {
  auto u = static_cast<std::uint64_t>(t);
  char buf[40];
  // For t = 1 the product is 31153, or 79b1 in hex, so the id is 179b1.
  std::snprintf(buf, sizeof buf, "%llx%04llx", static_cast<unsigned long long>(u),
                static_cast<unsigned long long>((u * 31153u) & 0xFFFFu));
  return buf;
}

std::int64_t IdClock::next(std::int64_t now) {
  std::lock_guard lock(mutex_);
  // started_ lets the first reading through unchanged even when it is zero or negative.
  if (started_ && now <= last_) now = last_ + 1;
  started_ = true;
  last_ = now;
  return now;
}

std::string new_id() {
  static IdClock clock;
  return id_for_ms(clock.next(now_ms()));
}

std::string record_sig(const std::vector<std::string_view>& parts) {
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) joined += '\x1F';
    joined += parts[i];
  }
  return hex16_upper(fnv1a64(joined));
}

}  // namespace vantorel::store
