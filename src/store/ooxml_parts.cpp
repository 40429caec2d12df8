/*
 * Turns a workbook's relationships into part names, then uses them to find, inflate and read one
 * sheet. read_workbook_rels has to come first, since read_sheet_part looks up its rel_id in the
 * map filled there. Parsing the sheet itself is left to the caller's read function, whose error
 * text ends up in the result.
 */
#include "ooxml_parts.h"

#include "xml_events.h"

namespace vantorel::store {
namespace {

// The part a relationship target names, from the xl folder.
std::string part_path(std::string_view target) {
  // Archive entry names have no leading slash: "/xl/a.xml" becomes "xl/a.xml", while
  // "worksheets/a.xml" becomes "xl/worksheets/a.xml".
  if (!target.empty() && target[0] == '/') return std::string(target.substr(1));
  return "xl/" + std::string(target);
}

}  // namespace

std::optional<std::string> read_workbook_rels(ZipArchive& zip, std::string_view part, WorkbookRels& rels) {
  if (!zip.has(part)) return std::nullopt;  // no relationships: the defaults apply
  auto xml = zip.read(part);
  if (!xml) return zip.error();
  XmlEvents ev;
  ev.start = [&](std::string_view name, const char** attrs) {
    if (local_name(name) != "Relationship") return;
    auto id = xml_attr(attrs, "Id"), target = xml_attr(attrs, "Target"), type = xml_attr(attrs, "Type");
    if (!id || !target) return;
    // Entries without an id or target were skipped above; when an id occurs twice, the later
    // target wins.
    rels.targets[std::string(*id)] = part_path(*target);
    if (type && type->ends_with("/sharedStrings")) rels.shared_strings = part_path(*target);
  };
  return parse_xml(*xml, ev);
}

SheetRead read_sheet_part(ZipArchive& zip, const WorkbookRels& rels, const std::string& sheet_name,
                          const std::string& rel_id, const std::string& default_part, const SheetPartReader& read) {
  SheetRead out;
  out.sheet_name = sheet_name;
  auto target = rels.targets.find(rel_id);
  bool cut = false;  // a sheet too large to inflate whole is read as far as the budget goes
  auto data = zip.read_prefix(target != rels.targets.end() ? target->second : default_part, &cut);
  SheetText sheet;
  std::optional<std::string> err = data ? read(*data, !cut, sheet) : zip.error();
  if (err) {
    out.failure = SheetRead::Failure::kSheet;
    out.error = *err;
    return out;
  }
  finish_sheet(out, sheet, cut ? std::optional<std::string>(zip.beyond_budget_text()) : std::nullopt);
  return out;
}

}  // namespace vantorel::store
