/*
 * Feeds XML text to expat and passes its callbacks on to the handlers in an XmlEvents, skipping
 * those left empty. parse_xml runs synchronously, so the events object and the text need to live
 * only for the call. Names and attributes handed to a handler belong to the parser and must be
 * copied to be kept.
 */
#include "xml_events.h"

#include <expat.h>

#include <climits>

namespace vantorel::store {
namespace {

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attrs) {
  auto* e = static_cast<const XmlEvents*>(data);
  if (e->start) e->start(name, attrs);
}
void XMLCALL on_end(void* data, const XML_Char* name) {
  auto* e = static_cast<const XmlEvents*>(data);
  if (e->end) e->end(name);
}
void XMLCALL on_text(void* data, const XML_Char* s, int len) {
  auto* e = static_cast<const XmlEvents*>(data);
  if (e->text) e->text(std::string_view(s, static_cast<std::size_t>(len)));
}

}  // namespace

std::optional<std::string> parse_xml(std::string_view xml, const XmlEvents& events, bool complete) {
  XML_Parser p = XML_ParserCreateNS("UTF-8", '|');
  if (!p) return std::string("out of memory");
  XML_SetUserData(p, const_cast<XmlEvents*>(&events));
  XML_SetElementHandler(p, on_start, on_end);
  XML_SetCharacterDataHandler(p, on_text);
  std::optional<std::string> error;
  constexpr std::size_t kChunk = 1 << 24;
  for (std::size_t at = 0;;) {
    std::size_t n = std::min(kChunk, xml.size() - at);
    bool last = at + n == xml.size();
    // XML_Parse takes its length as an int, hence the chunks. The final flag makes expat report an
    // unfinished document, so it is withheld when the text may end anywhere.
    if (XML_Parse(p, xml.data() + at, static_cast<int>(n), last && complete) == XML_STATUS_ERROR) {
      error = std::string("XML error at line ") + std::to_string(XML_GetCurrentLineNumber(p)) + ": " +
              XML_ErrorString(XML_GetErrorCode(p));
      break;
    }
    at += n;
    if (last) break;
  }
  XML_ParserFree(p);
  return error;
}

std::string_view local_name(std::string_view name) {
  // The last bar is the separator parse_xml chose; searching from the end tolerates a bar within
  // the namespace URI.
  std::size_t bar = name.rfind('|');
  return bar == std::string_view::npos ? name : name.substr(bar + 1);
}

std::optional<std::string_view> xml_attr(const char** attrs, std::string_view name) {
  bool full = name.find('|') != std::string_view::npos;
  for (const char** a = attrs; a && *a; a += 2) {
    std::string_view n = a[0];
    if ((full ? n : local_name(n)) == name) return std::string_view(a[1]);
  }
  return std::nullopt;
}

}  // namespace vantorel::store
