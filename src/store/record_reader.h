// Reading a Record from a parsed JSON value, for the store's own readers.
#pragma once

#include "record.h"
#include "core/strict_json.h"

namespace vantorel::store {

enum RecordField : std::size_t {
  kRecId, kRecProjectId, kRecQuestion, kRecPlatform, kRecHit, kRecExcerpt, kRecCited, kRecDeclaredCity,
  kRecNetworkRegion, kRecRegionMismatch, kRecCapturedAt, kRecSig, kRecChannelUsed, kRecFailCode, kRecUnitId,
  kRecUploaded, kRecOk, kRecAnswerText, kRecShotUrl, kRecPositionNo, kRecSentiment, kRecHallucination,
  kRecCompetitorHits, kRecGeoCity, kRecFieldCount
};

extern const FieldSpec kRecordFields[kRecFieldCount];

bool read_record(simdjson::dom::element value, Record& out);

// Reads one line of history.jsonl (size bytes at data, followed by simdjson::SIMDJSON_PADDING
// readable bytes) into out. Numbers beyond reach (integers beyond 64 bits, numbers beyond the
// double range) in the fields of any JSON keep their text.
bool read_record_line(const char* data, std::size_t size, Record& out);
// The line's top value for the index; false when the line is no JSON value.
bool parse_record_line(const char* data, std::size_t size, simdjson::dom::element& out);

}  // namespace vantorel::store
