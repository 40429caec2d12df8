// Reading a Record from a parsed JSON value, for the store's own readers.
#pragma once

#include "record.h"
#include "strict_json.h"

namespace vantorel::store {

enum RecordField : std::size_t {
  kRecId, kRecProjectId, kRecQuestion, kRecPlatform, kRecHit, kRecExcerpt, kRecCited, kRecDeclaredCity,
  kRecNetworkRegion, kRecRegionMismatch, kRecCapturedAt, kRecSig, kRecChannelUsed, kRecFailCode, kRecUnitId,
  kRecUploaded, kRecOk, kRecAnswerText, kRecShotUrl, kRecPositionNo, kRecSentiment, kRecHallucination,
  kRecCompetitorHits, kRecGeoCity, kRecFieldCount
};

extern const FieldSpec kRecordFields[kRecFieldCount];

bool read_record(simdjson::dom::element value, Record& out);

}  // namespace vantorel::store
