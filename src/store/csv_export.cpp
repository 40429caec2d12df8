#include "csv_export.h"

#include <charconv>

#include "core/clock.h"
#include "core/fileio.h"
#include "core/new_file_writer.h"
#include "history_store.h"
#include "record_reader.h"
#include "record_stats.h"

namespace vantorel::store {
namespace {

// The fields of a record that its CSV line shows; cited holds the links already joined.
struct CsvRow {
  std::int64_t captured_at = 0;
  std::string_view question, platform;
  bool hit = false;
  std::string_view excerpt, cited, declared_city, network_region;
  bool region_mismatch = false;
};

constexpr std::string_view kCitedSeparator = " | ";

// Whether the text holds a comma, double quote, line feed or carriage return (one pass over it:
// find_first_of would search the four characters once for every byte).
bool needs_quotes(std::string_view text) {
  for (char c : text)
    if (c == ',' || c == '"' || c == '\n' || c == '\r') return true;
  return false;
}

void append_csv_field(std::string& out, std::string_view text) {
  const bool formula = !text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' ||
                                         text[0] == '\t' || text[0] == '\r');
  const bool quoted = needs_quotes(text);
  if (quoted) out += '"';
  if (formula) out += '\'';
  if (!quoted) {
    out.append(text);
    return;
  }
  for (std::size_t quote; (quote = text.find('"')) != std::string_view::npos; text.remove_prefix(quote + 1)) {
    out.append(text.substr(0, quote + 1));
    out += '"';
  }
  out.append(text);
  out += '"';
}

void append_csv_row(std::string& out, const CsvRow& r) {
  char seconds[24];
  auto [end, ec] = std::to_chars(seconds, seconds + sizeof seconds, r.captured_at / 1000);
  out.append(seconds, end);
  for (std::string_view field : {r.question, r.platform}) {
    out += ',';
    append_csv_field(out, field);
  }
  out += r.hit ? ",是," : ",否,";
  append_csv_field(out, r.excerpt);
  for (std::string_view field : {r.cited, r.declared_city, r.network_region}) {
    out += ',';
    append_csv_field(out, field);
  }
  out += r.region_mismatch ? ",是\n" : ",否\n";
}

// The CSV line of one history line (padded for the JSON parser), read as the record reader reads
// it; false when the line is no record. cited: room for the joined links, reused from line to line.
bool append_csv_line_of(std::string& out, const char* line, std::size_t size, std::string& cited) {
  simdjson::dom::element value;
  if (!parse_record_line(line, size, value)) return false;
  CsvRow row;
  cited.clear();
  bool readable = read_fields(value, kRecordFields, [&](std::size_t i, simdjson::dom::element e) {
    switch (i) {
      case kRecQuestion: row.question = text_of(e); break;
      case kRecPlatform: row.platform = text_of(e); break;
      case kRecHit: row.hit = bool_of(e); break;
      case kRecExcerpt: row.excerpt = text_of(e); break;
      case kRecCited: {
        bool first = true;
        for (auto link : array_of(e)) {
          if (!first) cited += kCitedSeparator;
          first = false;
          cited += text_of(link);
        }
        break;
      }
      case kRecDeclaredCity: row.declared_city = text_of(e); break;
      case kRecNetworkRegion: row.network_region = text_of(e); break;
      case kRecRegionMismatch: row.region_mismatch = bool_of(e); break;
      case kRecCapturedAt: row.captured_at = int_of(e); break;
      default: break;
    }
    return true;
  });
  if (!readable) return false;
  row.cited = cited;
  append_csv_row(out, row);
  return true;
}

}  // namespace

std::string csv_escape_field(std::string_view text) {
  std::string field;
  append_csv_field(field, text);
  return field;
}

std::string csv_record_line(const Record& r) {
  std::string cited;
  for (std::size_t i = 0; i < r.cited.size(); ++i) {
    if (i) cited += kCitedSeparator;
    cited += r.cited[i];
  }
  std::string line;
  append_csv_row(line, {r.captured_at, r.question, r.platform, r.hit, r.excerpt, cited, r.declared_city,
                        r.network_region, r.region_mismatch});
  return line;
}

bool is_export_name(std::string_view name) {
  constexpr std::string_view kPrefix = kExportPrefix, kSuffix = ".csv";
  return name.size() > kPrefix.size() + kSuffix.size() && name.substr(0, kPrefix.size()) == kPrefix &&
         name.substr(name.size() - kSuffix.size()) == kSuffix;
}

CsvExport export_records_csv(std::string_view project_id, const std::filesystem::path& folder) {
  CsvExport out;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);  // a failure shows when the file is made
  // Exports killed while writing, by an earlier version that wrote a named copy on the desktop.
  remove_dead_temp_files(folder, is_export_name);
  const std::string stem = std::string(kExportPrefix) + std::to_string(now_ms());
  std::string head = "\xEF\xBB\xBF";
  head += kCsvHeader;
  // The records are those of one snapshot of history.jsonl, whatever other processes append or
  // rewrite meanwhile; only a change of its bytes in place, which no writer of ours makes, starts
  // the export again.
  constexpr int kAttempts = 4;
  for (int attempt = 1;; ++attempt) {
    NewFileWriter writer(folder, stem + ".csv");
    std::optional<std::string> failure = writer.write(head);
    bool whole = HistoryStore::instance().render_lines(
        project_id, kReportWindow,
        [](const char* line, std::size_t size, std::string& text) {
          thread_local std::string cited;
          return append_csv_line_of(text, line, size, cited);
        },
        [&](std::string_view lines) {
          if (!failure) failure = writer.write(lines);
        });
    if (!whole && !failure && attempt < kAttempts) continue;
    if (!whole && !failure) failure = std::string(kHistoryKeptChangingText);
    // Two exports in one millisecond each keep a file of their own: the second gets a suffix.
    if (!failure) failure = writer.commit([&](unsigned n) {
      return n == 0 ? stem + ".csv" : stem + "-" + std::to_string(n + 1) + ".csv";
    }, &out.path);
    if (failure) {
      out.error = *failure;
      out.path = folder / (stem + ".csv");
    }
    return out;
  }
}

}  // namespace vantorel::store
