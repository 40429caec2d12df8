/*
 * Scans a fixed table row by row and returns the code of the first keyword found in the text.
 */
#include "failure_code.h"

#include <string>

#include "core/text.h"

namespace vantorel::collector {

const char* classify_failure(std::string_view text) {
  struct Row {
    const char* code;
    std::initializer_list<std::string_view> keywords;
  };
  // Row order decides when several keywords occur: "login timeout" gives need_login, because that
  // row is tried before timeout. Keywords must be lower case, since the text is lowered before the
  // search.
  static const Row rows[] = {
      {"need_login", {"未登录", "login", "登录"}},
      {"rate_limited", {"限流", "rate", "频繁", "429"}},
      {"timeout", {"超时", "timeout", "timed out"}},
      {"network", {"网络", "network", "connect", "dns", "refused"}},
      {"layout_changed", {"选择器", "selector", "not found", "元素"}},
      {"empty_answer", {"空", "empty", "no content"}},
  };
  const std::string lower = utf8_to_lower(text);
  for (const Row& row : rows)
    for (std::string_view keyword : row.keywords)
      if (lower.find(keyword) != std::string::npos) return row.code;
  return "other";
}

}  // namespace vantorel::collector
