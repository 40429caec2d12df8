#include "csv_export.h"

#include "core/clock.h"
#include "core/fileio.h"
#include "history_store.h"
#include "record_stats.h"

namespace vantorel::store {

std::string csv_escape_field(std::string_view text) {
  std::string field;
  if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' || text[0] == '\t' ||
                        text[0] == '\r'))
    field = "'";
  field.append(text);
  if (field.find_first_of(",\"\n\r") == std::string::npos) return field;
  std::string quoted = "\"";
  for (char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string csv_record_line(const Record& r) {
  std::string cited;
  for (std::size_t i = 0; i < r.cited.size(); ++i) {
    if (i) cited += " | ";
    cited += r.cited[i];
  }
  std::string line = std::to_string(r.captured_at / 1000);
  for (const std::string& field : {csv_escape_field(r.question), csv_escape_field(r.platform),
                                   std::string(r.hit ? "是" : "否"), csv_escape_field(r.excerpt), csv_escape_field(cited),
                                   csv_escape_field(r.declared_city), csv_escape_field(r.network_region),
                                   std::string(r.region_mismatch ? "是" : "否")}) {
    line += ',';
    line += field;
  }
  line += '\n';
  return line;
}

CsvExport export_records_csv(std::string_view project_id, const std::filesystem::path& folder) {
  constexpr std::size_t kChunk = 1 << 20;
  CsvExport out;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);  // a failure shows when the file is made
  out.path = folder / ("LXR采集记录_" + std::to_string(now_ms()) + ".csv");
  AtomicFileWriter writer(out.path);
  std::string buffer = "\xEF\xBB\xBF";
  buffer += kCsvHeader;
  std::optional<std::string> failure;
  HistoryStore::instance().visit_records(project_id, kReportWindow, [&](const Record& r) {
    buffer += csv_record_line(r);
    if (buffer.size() >= kChunk && !failure) {
      failure = writer.write(buffer);
      buffer.clear();
    }
  });
  if (!failure) failure = writer.write(buffer);
  if (!failure) failure = writer.commit();
  if (failure) out.error = *failure;
  return out;
}

}  // namespace vantorel::store
