/*
 * Answers the record commands: each handler reads its arguments by name, asks the store and turns
 * the outcome into JSON. The handlers keep no state of their own, so what one command changes
 * reaches the next through the store alone. They are local to this file and become reachable
 * through register_record_commands.
 */
#include "record_commands.h"

#include <nlohmann/json.hpp>

#include "add_record.h"
#include "history_store.h"
#include "core/dispatcher.h"
#include "projects_store.h"

namespace vantorel::store {
namespace {

// Starts as an array, so that no records give [] rather than null; the order is the one the store
// delivered.
Json records_value(const std::vector<Record>& records) {
  Json out = Json::array();
  for (const Record& r : records) out.push_back(record_to_value(r));
  return out;
}

Json records(const Args& args, App&) {
  std::string project_id = args.string("projectId");
  std::size_t limit = args.opt_count("limit").value_or(kDefaultRecordsLimit);
  return records_value(load_records(project_id, limit));
}

Json pending_uploads(const Args& args, App&) {
  std::string project_id = args.string("projectId");
  std::size_t limit = args.opt_count("limit").value_or(kDefaultPendingLimit);
  return records_value(HistoryStore::instance().pending_uploads(project_id, limit));
}

// A store error is thrown before the count is read, so a number in the reply means that the store
// reported none.
Json mark_uploaded(const Args& args, App&) {
  MarkResult result = HistoryStore::instance().mark_uploaded(args.string_list("ids"));
  if (result.error) throw CommandError{*result.error};
  return Json(result.marked);
}

Json upload_stats(const Args& args, App&) {
  UploadCounts counts = count_uploaded(args.string("projectId"));
  SortedJson out;
  out["uploaded"] = counts.uploaded;
  out["total"] = counts.total;
  // Only records that can still be uploaded are waiting: failed ones never will be.
  out["pending"] = counts.uploadable;
  return Json(out);
}

// The project is not an argument but the stored current one, so the same question and platform can
// count differently once another project is current.
Json unit_check(const Args& args, App&) {
  std::string question = args.string("question");
  std::string platform = args.string("platform");
  std::string project_id = load_projects().current_id;
  return Json(count_matching_records(project_id, question, platform));
}

Json add(const Args& args, App&) {
  NewRecord in;
  in.question = args.string("question");
  in.platform = args.string("platform");
  in.hit = args.boolean("hit");
  in.excerpt = args.string("excerpt");
  in.cited = args.string_list("cited");
  in.declared_city = args.string("declaredCity");
  in.network_region = args.string("networkRegion");
  // Optional arguments are handed on as read, with no default put in here.
  in.ok = args.opt_boolean("ok");
  in.fail_code = args.opt_string("failCode");
  in.answer_text = args.opt_string("answerText");
  in.shot_url = args.opt_string("shotUrl");
  in.position_no = args.opt_integer("positionNo");
  in.sentiment = args.opt_string("sentiment");
  // Any JSON value is accepted and becomes its compact text, the form in which Record holds it.
  if (auto hits = args.opt_value("competitorHits")) in.competitor_hits = hits->dump();
  in.geo_city = args.opt_string("geoCity");
  in.brand = args.opt_string("brand");
  return record_to_value(add_record(in));
}

}  // namespace

void register_record_commands(Dispatcher& d) {
  d.add("v2_add_record", add);
  d.add("v2_records", records);
  d.add("v2_pending_uploads", pending_uploads);
  d.add("v2_mark_uploaded", mark_uploaded);
  d.add("v2_upload_stats", upload_stats);
  d.add("v2_unit_check", unit_check);
}

}  // namespace vantorel::store
