// history.jsonl as the store reads it: the index classifies every line, and a line that reads
// as a record is written back in compact form and reads as the same record again.
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "fuzz_support.h"
#include "store/history_index.h"
#include "store/record.h"

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string padded(fuzz::text_of(data, size));
  padded.append(simdjson::SIMDJSON_PADDING, '\0');
  store::HistoryIndex index;
  index.add_lines(padded.data(), size, 0, true);
  index.sort_newest_first();

  for (const store::HistoryLine& line : index.lines) {
    std::string_view text(padded.data() + line.offset, line.length);
    auto record = store::record_from_json(text);
    fuzz::require(record.has_value() == (line.kind == store::LineKind::kRecord), "index and reader disagree");
    if (!record) continue;
    fuzz::require(record->id == line.id, "index keeps another id");
    std::string compact = store::record_to_json(*record);
    auto again = store::record_from_json(compact);
    fuzz::require(again.has_value(), "compact form does not read back");
    fuzz::require(store::record_to_json(*again) == compact, "compact form reads as another record");
    (void)store::record_to_value(*record).dump();
  }
  return 0;
}
