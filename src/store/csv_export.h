// Writing collected records as a CSV file for spreadsheet programs.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "record.h"

namespace vantorel::store {

inline constexpr std::string_view kCsvHeader = "采集时间,问题,平台,是否提到,回答摘要,引用链接,声明城市,网络出口,位置不一致\n";

// One CSV field from outside text. A text that a spreadsheet would take for a formula (it begins
// with = + - @, a tab or a carriage return) gets a leading apostrophe; a text holding a comma,
// double quote, line feed or carriage return is put in double quotes with its quotes doubled.
std::string csv_escape_field(std::string_view text);

// The record's line, ended by a line feed.
std::string csv_record_line(const Record& record);

struct CsvExport {
  std::filesystem::path path;
  std::string error;  // empty on success
};

inline constexpr std::string_view kExportPrefix = "LXR采集记录_";

// An export whose reading of history.jsonl found its bytes changed in place every time it tried.
inline constexpr std::string_view kHistoryKeptChangingText =
    "导出时 history.jsonl 一再被其他程序原地改动，没能读到一份完整的记录，请稍后再试";

// Whether a file name is one an export gives ("LXR采集记录_….csv").
bool is_export_name(std::string_view name);

// Writes the byte-order mark, the header and one line per record of the project (every project
// for ""), newest first, at most kReportWindow, to "LXR采集记录_<now ms>.csv" in folder (created
// when missing), or "LXR采集记录_<now ms>-2.csv" (-3, ...) when that name is taken: a file already
// there is never replaced. The records are one snapshot of history.jsonl, taken while other
// processes may append or rewrite it. The file appears whole or not at all; an export killed on
// the way leaves nothing behind, and the copies that older exports left are cleared.
CsvExport export_records_csv(std::string_view project_id, const std::filesystem::path& folder);

}  // namespace vantorel::store
