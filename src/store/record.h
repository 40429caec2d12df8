// Record: one collected answer (or one failed attempt), one compact JSON object per line of
// history.jsonl, with its 24 keys in declared order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace vantorel::store {

struct Record {
  std::string id;
  std::string project_id;
  std::string question;
  std::string platform;
  bool hit = false;
  std::string excerpt;
  std::vector<std::string> cited;
  std::string declared_city;
  std::string network_region;
  bool region_mismatch = false;
  std::int64_t captured_at = 0;
  std::string sig;
  std::string channel_used;
  std::string fail_code;
  std::string unit_id;
  bool uploaded = false;
  bool ok = true;
  std::string answer_text;
  std::string shot_url;
  std::optional<std::int64_t> position_no;
  std::string sentiment;
  std::string hallucination = "null";    // any JSON value, kept as its compact text
  std::string competitor_hits = "null";  // any JSON value, kept as its compact text
  std::string geo_city;
};

// Reads one Record (object or array form); nothing when the text is unreadable.
std::optional<Record> record_from_json(std::string_view text);
// The compact form, without a line break.
std::string record_to_json(const Record& record);
void append_record_json(std::string& out, const Record& record);
// The record as a reply value, keys in declared order.
Json record_to_value(const Record& record);

}  // namespace vantorel::store
