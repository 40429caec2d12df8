// A thin streaming layer over expat for the workbook readers. Names arrive as
// "namespace-uri|local-name" (just the local name when the name has no namespace).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::store {

struct XmlEvents {
  // attrs: name, value, name, value, ..., nullptr
  std::function<void(std::string_view name, const char** attrs)> start;
  std::function<void(std::string_view name)> end;
  std::function<void(std::string_view text)> text;
};

// Parses the whole document; the parser's description of the first error, or nothing. With
// complete false the text is only the beginning of a document: it may end anywhere.
std::optional<std::string> parse_xml(std::string_view xml, const XmlEvents& events, bool complete = true);

// The part of a name after the namespace.
std::string_view local_name(std::string_view name);
// The value of the attribute with this local name (or this full "uri|local" name), or nothing.
std::optional<std::string_view> xml_attr(const char** attrs, std::string_view name);

}  // namespace vantorel::store
