// What xlsx and xlsb share: the workbook's relationships and the reading of its first sheet part.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "sheet_cells.h"
#include "workbook_readers.h"
#include "zip_archive.h"

namespace vantorel::store {

struct WorkbookRels {
  std::map<std::string, std::string> targets;  // relationship id -> part name
  std::string shared_strings;                  // the shared strings part (a default until named)
};

// Reads the relationships part when there is one; the parser's error text otherwise nothing.
std::optional<std::string> read_workbook_rels(ZipArchive& zip, std::string_view part, WorkbookRels& rels);

// Reads the sheet part that rel_id names (default_part when it names none) with read, which gets
// the part's bytes and whether they are whole (a part beyond the inflation budget is cut), and
// renders it.
using SheetPartReader = std::function<std::optional<std::string>(std::string_view data, bool whole, SheetText& sheet)>;
SheetRead read_sheet_part(ZipArchive& zip, const WorkbookRels& rels, const std::string& sheet_name,
                          const std::string& rel_id, const std::string& default_part, const SheetPartReader& read);

}  // namespace vantorel::store
