// Adding a collected record: the analysis of the page's outcome, the record's identities, the
// append to history.jsonl and the clean-up of the unit's older failed records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record.h"

namespace vantorel::store {

// What the page hands over after a collection attempt.
struct NewRecord {
  std::string question;
  std::string platform;
  bool hit = false;
  std::string excerpt;
  std::vector<std::string> cited;
  std::string declared_city;
  std::string network_region;
  std::optional<bool> ok;
  std::optional<std::string> fail_code;
  std::optional<std::string> answer_text;
  std::optional<std::string> shot_url;
  std::optional<std::int64_t> position_no;
  std::optional<std::string> sentiment;
  std::string competitor_hits = "null";  // compact JSON text
  std::optional<std::string> geo_city;
  std::optional<std::string> brand;
};

// Stores the record and returns it; throws CommandError with the system's text when
// history.jsonl cannot be written.
Record add_record(const NewRecord& in);

}  // namespace vantorel::store
