// Picking brand facts out of imported text by fixed keyword rules: price lines, specifications,
// evidence (certificates, approvals, awards) and update or validity dates.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantorel::store {

struct FactCandidate {
  std::string kind;  // "price", "spec", "evidence" or "updated"
  std::string title;
  std::string value;
};

// Lines longer than this many characters (Unicode scalar values) are not examined.
inline constexpr std::size_t kMaxFactLine = 200;
// Values longer than this are dropped.
inline constexpr std::size_t kMaxFactValue = 160;
// An import keeps at most this many facts.
inline constexpr std::size_t kMaxFactsPerImport = 60;

// The facts of the text in extraction order, without duplicates (same kind and value), at most
// kMaxFactsPerImport. A byte-order mark at the start of the text is not part of it.
std::vector<FactCandidate> extract_facts(std::string_view content);

// Adds a candidate when its trimmed value is neither empty nor longer than kMaxFactValue.
void import_push_fact(std::vector<FactCandidate>& out, std::string_view kind, std::string_view title,
                      std::string_view value);

}  // namespace vantorel::store
