/*
 * Answers the two report commands: one turns the counts of record_stats into a JSON object, the
 * other writes a CSV file to the desktop folder and replies with its path.
 */
#include "report_commands.h"

#include <nlohmann/json.hpp>

#include "core/dispatcher.h"
#include "core/text.h"
#include "core/user_dirs.h"
#include "csv_export.h"
#include "record_stats.h"

namespace vantorel::store {
namespace {

Json stats(const Args& args, App&) {
  RecordStats s = record_stats(args.string("projectId"));
  SortedJson out;
  out["total"] = s.total;
  out["hit"] = s.hit;
  out["mismatch"] = s.mismatch;
  out["rate"] = hit_rate(s.hit, s.total);
  // Set before the loop, so that a project without records still gets [] here.
  out["platforms"] = SortedJson::array();
  for (const PlatformCount& p : s.platforms) {
    SortedJson entry;
    entry["hit"] = p.hit;
    entry["platform"] = p.platform;
    entry["total"] = p.total;
    out["platforms"].push_back(std::move(entry));
  }
  return Json(out);
}

Json export_csv(const Args& args, App&) {
  CsvExport result = export_records_csv(args.string("projectId"), desktop_dir());
  if (!result.error.empty()) throw CommandError{result.error};
  // A path may hold bytes that are not UTF-8, on which nlohmann's dump would throw.
  return Json(utf8_lossy(result.path.string()));
}

}  // namespace

void register_report_commands(Dispatcher& d) {
  d.add("v2_stats", stats);
  d.add("v2_export_csv", export_csv);
}

}  // namespace vantorel::store
