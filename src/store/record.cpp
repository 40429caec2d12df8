/*
 * Moves records between JSON lines, the Record struct and Json values. Reading goes through
 * simdjson and the table kRecordFields into the struct; append_record_json writes the line by hand
 * and record_to_value builds the value for replies. Two fields may hold any JSON and are kept as
 * JSON text, with extra steps for numbers the parsers refuse. A new field belongs in the table, in
 * read_record and in both writers.
 */
#include "record.h"

#include <nlohmann/json.hpp>

#include "core/json_read.h"
#include "json_text.h"
#include "record_reader.h"

namespace vantorel::store {

using K = FieldKind;

// The row position is the index read_record switches on, so the order has to follow the kRec
// constants. The fixed size rejects a surplus row at compile time, but not a missing one.
const FieldSpec kRecordFields[kRecFieldCount] = {
    {"id", K::kText, true},
    {"project_id", K::kText, true},
    {"question", K::kText, true},
    {"platform", K::kText, true},
    {"hit", K::kBool, true},
    {"excerpt", K::kText, false},
    {"cited", K::kTextList, false},
    {"declared_city", K::kText, false},
    {"network_region", K::kText, false},
    {"region_mismatch", K::kBool, false},
    {"captured_at", K::kInt, true},
    {"sig", K::kText, false},
    {"channel_used", K::kText, false},
    {"fail_code", K::kText, false},
    {"unit_id", K::kText, false},
    {"uploaded", K::kBool, false},
    {"ok", K::kBool, false},
    {"answer_text", K::kText, false},
    {"shot_url", K::kText, false},
    {"position_no", K::kOptInt, false},
    {"sentiment", K::kText, false},
    {"hallucination", K::kAny, false},
    {"competitor_hits", K::kAny, false},
    {"geo_city", K::kText, false},
};

bool read_record(simdjson::dom::element value, Record& r) {
  // Lets a caller reuse one Record for many lines: without it cited, which is only appended to,
  // would collect the entries of earlier lines.
  r = Record{};
  return read_fields(value, kRecordFields, [&](std::size_t i, simdjson::dom::element e) {
    switch (i) {
      case kRecId: r.id = text_of(e); break;
      case kRecProjectId: r.project_id = text_of(e); break;
      case kRecQuestion: r.question = text_of(e); break;
      case kRecPlatform: r.platform = text_of(e); break;
      case kRecHit: r.hit = bool_of(e); break;
      case kRecExcerpt: r.excerpt = text_of(e); break;
      case kRecCited:
        for (auto item : array_of(e)) r.cited.emplace_back(text_of(item));
        break;
      case kRecDeclaredCity: r.declared_city = text_of(e); break;
      case kRecNetworkRegion: r.network_region = text_of(e); break;
      case kRecRegionMismatch: r.region_mismatch = bool_of(e); break;
      case kRecCapturedAt: r.captured_at = int_of(e); break;
      case kRecSig: r.sig = text_of(e); break;
      case kRecChannelUsed: r.channel_used = text_of(e); break;
      case kRecFailCode: r.fail_code = text_of(e); break;
      case kRecUnitId: r.unit_id = text_of(e); break;
      case kRecUploaded: r.uploaded = bool_of(e); break;
      case kRecOk: r.ok = bool_of(e); break;
      case kRecAnswerText: r.answer_text = text_of(e); break;
      case kRecShotUrl: r.shot_url = text_of(e); break;
      case kRecPositionNo:
        // null leaves the position empty, which stays distinct from a stored 0.
        if (e.is_null()) r.position_no.reset();
        else r.position_no = int_of(e);
        break;
      case kRecSentiment: r.sentiment = text_of(e); break;
      // Kept as JSON text, not as a plain string, because append_record_json pastes it back
      // without quotes.
      case kRecHallucination: r.hallucination = compact_text_of(e); break;
      case kRecCompetitorHits: r.competitor_hits = compact_text_of(e); break;
      case kRecGeoCity: r.geo_city = text_of(e); break;
    }
    return true;
  });
}

// simdjson reads past the end of its input, so SIMDJSON_PADDING bytes must be readable after size.
// The element lives in the parser's memory and holds only until that parser parses again.
bool parse_record_line(const char* data, std::size_t size, simdjson::dom::element& out) {
  thread_local std::string widened;
  return parse_padded_wide(local_parser(), data, size, out, &widened);
}

bool read_record_line(const char* data, std::size_t size, Record& r) {
  thread_local std::string widened;
  simdjson::dom::element value;
  if (!parse_padded_wide(local_parser(), data, size, value, &widened) || !read_record(value, r)) return false;
  // When widened is empty the line was parsed as it stands, and r is already complete.
  if (!widened.empty()) {
    // Read from a copy with such numbers made readable: a field that holds one keeps its own text
    // (the others keep the usual compact form, so writing back reads the same again).
    std::string_view line(data, size);
    auto keep = [&](std::string& field, const char* key, std::size_t position) {
      auto t = raw_member_text(line, key, position);
      // Were a field to hold 1e400, the parsed copy would carry a replacement number; taking the
      // raw text keeps the original for the next write. A field without such a number is left
      // alone.
      if (t && holds_number_beyond_reach(*t)) field = std::move(*t);
    };
    keep(r.hallucination, "hallucination", kRecHallucination);
    keep(r.competitor_hits, "competitor_hits", kRecCompetitorHits);
  }
  return true;
}

std::optional<Record> record_from_json(std::string_view text) {
  std::string padded(text);
  // A string_view promises no readable bytes after its end, so the text is copied and padded. The
  // size passed on is still text.size(), which keeps the zeros out of the JSON.
  padded.append(simdjson::SIMDJSON_PADDING, '\0');
  Record r;
  if (!read_record_line(padded.data(), text.size(), r)) return std::nullopt;
  return r;
}

// Appends one object without a line break, with its keys in the order of kRecordFields. Strings
// must be valid UTF-8. hallucination and competitor_hits must be complete JSON values, as they are
// pasted in unchecked; an empty one would leave a key without a value and make the line
// unreadable.
void append_record_json(std::string& out, const Record& r) {
  // Puts the comma before each key but the first, so no trailing comma has to be removed. Keys are
  // not escaped, which suits the plain literals passed here.
  auto key = [&](std::string_view k, bool first = false) {
    if (!first) out += ',';
    out += '"';
    out += k;
    out += "\":";
  };
  auto text = [&](std::string_view k, std::string_view v) {
    key(k);
    append_json_string(out, v);
  };
  auto boolean = [&](std::string_view k, bool v) {
    key(k);
    out += v ? "true" : "false";
  };
  out += '{';
  key("id", true);
  append_json_string(out, r.id);
  text("project_id", r.project_id);
  text("question", r.question);
  text("platform", r.platform);
  boolean("hit", r.hit);
  text("excerpt", r.excerpt);
  key("cited");
  out += '[';
  for (std::size_t i = 0; i < r.cited.size(); ++i) {
    if (i) out += ',';
    append_json_string(out, r.cited[i]);
  }
  out += ']';
  text("declared_city", r.declared_city);
  text("network_region", r.network_region);
  boolean("region_mismatch", r.region_mismatch);
  key("captured_at");
  out += std::to_string(r.captured_at);
  text("sig", r.sig);
  text("channel_used", r.channel_used);
  text("fail_code", r.fail_code);
  text("unit_id", r.unit_id);
  boolean("uploaded", r.uploaded);
  boolean("ok", r.ok);
  text("answer_text", r.answer_text);
  text("shot_url", r.shot_url);
  key("position_no");
  // read_record turns this null back into an empty position, so the field survives a round trip.
  out += r.position_no ? std::to_string(*r.position_no) : std::string("null");
  text("sentiment", r.sentiment);
  key("hallucination");
  out += r.hallucination;
  key("competitor_hits");
  out += r.competitor_hits;
  text("geo_city", r.geo_city);
  out += '}';
}

std::string record_to_json(const Record& r) {
  std::string out;
  // Covers the two texts expected to be long plus 512 bytes for the rest; a longer record only
  // makes the string grow.
  out.reserve(512 + r.answer_text.size() + r.excerpt.size());
  append_record_json(out, r);
  return out;
}

namespace {

// A kept text of any JSON as a value. Beyond 64 bits an integer becomes the nearest double, as it
// would in the page's JSON.parse anyway; a number beyond the double range, which the JSON library
// refuses, becomes the largest double with its sign.
Json any_value(const std::string& text) {
  // The usual way out. What follows serves texts the library refuses, and a text that cannot be
  // read there either becomes null, so one bad field does not cost the whole record.
  if (auto v = parse_json_as_library(text)) return std::move(*v);
  std::string padded = text;
  padded.append(simdjson::SIMDJSON_PADDING, '\0');
  std::string widened;
  simdjson::dom::element e;
  // widened is not looked at afterwards: the raw number is not put back here as it is in
  // read_record_line, since the result has to be a Json value.
  if (!parse_padded_wide(local_parser(), padded.data(), text.size(), e, &widened)) return Json(nullptr);
  return json_of(e);
}

}  // namespace

// Has the same keys as append_record_json, but parses the two any-JSON fields instead of pasting
// them. A number beyond the double range therefore changes in a reply, while the written line
// keeps its text.
Json record_to_value(const Record& r) {
  // Built directly (not by parsing the line): replies carry up to hundreds of long answers.
  Json out = Json::object();
  out["id"] = r.id;
  out["project_id"] = r.project_id;
  out["question"] = r.question;
  out["platform"] = r.platform;
  out["hit"] = r.hit;
  out["excerpt"] = r.excerpt;
  out["cited"] = r.cited;
  out["declared_city"] = r.declared_city;
  out["network_region"] = r.network_region;
  out["region_mismatch"] = r.region_mismatch;
  out["captured_at"] = r.captured_at;
  out["sig"] = r.sig;
  out["channel_used"] = r.channel_used;
  out["fail_code"] = r.fail_code;
  out["unit_id"] = r.unit_id;
  out["uploaded"] = r.uploaded;
  out["ok"] = r.ok;
  out["answer_text"] = r.answer_text;
  out["shot_url"] = r.shot_url;
  // Both branches are spelled out as Json because the conditional operator needs one common type
  // for a number and null.
  out["position_no"] = r.position_no ? Json(*r.position_no) : Json(nullptr);
  out["sentiment"] = r.sentiment;
  out["hallucination"] = any_value(r.hallucination);
  out["competitor_hits"] = any_value(r.competitor_hits);
  out["geo_city"] = r.geo_city;
  return out;
}

}  // namespace vantorel::store
