// Ids and signatures of stored values.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::store {

// The id text of a millisecond count: t in lower-case hex without leading zeros, then the low 16
// bits of t * 31153 as four lower-case hex digits.
std::string id_for_ms(std::int64_t t);

// Hands out milliseconds for ids that never repeat within one process: a clock reading at or
// before the last one handed out gives the last one plus one.
class IdClock {
 public:
  std::int64_t next(std::int64_t now);

 private:
  std::mutex mutex_;
  bool started_ = false;
  std::int64_t last_ = 0;
};

// A new id for a record, project or fact, from now_ms() through the process's IdClock.
std::string new_id();

// FNV-1a 64 over the parts joined by the byte 0x1F, as 16 upper-case hex digits.
std::string record_sig(const std::vector<std::string_view>& parts);

}  // namespace vantorel::store
