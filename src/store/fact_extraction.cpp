/*
 * Picks facts out of plain text by looking for key words line by line. extract_facts makes the
 * text valid UTF-8, splits it and passes each trimmed line that is not too long to examine_line,
 * whose rules add candidates through import_push_fact. Repeats are then dropped and the number is
 * capped.
 */
#include "fact_extraction.h"

#include <algorithm>
#include <unordered_set>

#include "core/text.h"

namespace vantorel::store {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::size_t kMaxPriceTitle = 12;

constexpr std::string_view kSpecWords[] = {"规格", "型号", "尺寸", "容量", "材质", "参数"};
constexpr std::string_view kEvidenceWords[] = {"认证", "资质", "许可证", "备案", "证书", "获奖", "专利"};

bool contains(std::string_view line, std::string_view word) { return line.find(word) != std::string_view::npos; }

// The order of the table decides, not the place in the line: a line with 容量 before 规格 gets 规格.
template <std::size_t N>
std::string_view first_word_in(std::string_view line, const std::string_view (&words)[N]) {
  for (std::string_view w : words)
    if (contains(line, w)) return w;
  return {};
}

// The digit is required because 元 also occurs in ordinary words.
bool is_price_line(std::string_view line) {
  bool currency = contains(line, "¥") || contains(line, "￥") || contains(line, "元");
  return currency && std::any_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The text before the first full-width colon, colon, space or tab; "价格" when that is too long.
std::string price_title(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t start = i;
    // utf8_next moves i past the character, so start marks where a separator begins: "套餐A：99元"
    // gives "套餐A".
    char32_t c = utf8_next(line, i);
    if (c == U'：' || c == U':' || c == U' ' || c == U'\t') {
      line = line.substr(0, start);
      break;
    }
  }
  if (utf8_count(line) > kMaxPriceTitle) return "价格";
  return std::string(line);
}

bool is_updated_line(std::string_view line) {
  if (contains(line, "更新")) return true;
  return contains(line, "有效期") && contains(line, "20") &&
         (contains(line, "-") || contains(line, "年") || contains(line, "/"));
}

void examine_line(std::vector<FactCandidate>& out, std::string_view line) {
  // A price line yields its price alone; any other line may yield a spec, an evidence and an
  // updated fact at once.
  if (is_price_line(line)) {
    import_push_fact(out, "price", price_title(line), line);
    return;
  }
  if (auto w = first_word_in(line, kSpecWords); !w.empty()) import_push_fact(out, "spec", w, line);
  if (auto w = first_word_in(line, kEvidenceWords); !w.empty()) import_push_fact(out, "evidence", w, line);
  if (is_updated_line(line)) import_push_fact(out, "updated", "更新时间", line);
}

}  // namespace

void import_push_fact(std::vector<FactCandidate>& out, std::string_view kind, std::string_view title,
                      std::string_view value) {
  std::string v = trim_unicode_ws(value);
  // Too long a value is dropped, not shortened.
  if (v.empty() || utf8_count(v) > kMaxFactValue) return;
  out.push_back({std::string(kind), std::string(title), std::move(v)});
}

std::vector<FactCandidate> extract_facts(std::string_view content) {
  if (content.substr(0, kBom.size()) == kBom) content.remove_prefix(kBom.size());
  std::string text = utf8_valid(content) ? std::string(content) : utf8_lossy(content);
  std::vector<FactCandidate> found;
  std::string_view rest = text;
  while (true) {
    std::size_t end = rest.find('\n');
    // When no line feed is left, end is npos and the remainder is taken, so an unended last line
    // counts too. Trimming also removes the carriage return of CRLF.
    std::string line = trim_unicode_ws(rest.substr(0, end));
    if (!line.empty() && utf8_count(line) <= kMaxFactLine) examine_line(found, line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  std::vector<FactCandidate> kept;
  std::unordered_set<std::string> keys;
  for (FactCandidate& c : found) {
    if (kept.size() >= kMaxFactsPerImport) break;
    // The title is not part of the key; of equal kind and value the first stays.
    if (keys.insert(c.kind + "|" + c.value).second) kept.push_back(std::move(c));
  }
  return kept;
}

}  // namespace vantorel::store
