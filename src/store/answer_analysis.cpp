/*
 * Judges a collected answer by plain substring tests against fixed word lists and a few size
 * limits. answer_failure() combines the login phrase count with the content count, while the brand
 * functions look for the brand name exactly as given, case included. The functions keep no state
 * between calls, so they can be called in any order.
 */
#include "answer_analysis.h"

#include <algorithm>

#include "core/text.h"

namespace vantorel::store {
namespace {

constexpr std::string_view kLoginPhrases[] = {
    "验证码", "扫码登录", "请先登录", "手机号登录", "登录后", "立即登录", "密码登录",
    "使用 Apple 账号登录", "使用Apple账号登录", "发送验证码", "登录/注册", "账号登录",
};

// Full-width and CJK punctuation that does not count as content.
constexpr std::u32string_view kCjkPunctuation =
    U"，。、；：！？（）【】「」《》…—·“”‘’";

constexpr std::string_view kNoRegionWords[] = {"时区", "东八区", "东六区", "UTC", "·"};

// Tested before the positive words, because 不推荐 contains 推荐 and would otherwise count as praise.
constexpr std::string_view kNegativeWords[] = {"不推荐", "不建议", "缺点", "较差", "不靠谱", "投诉", "差评", "不建议使用"};
constexpr std::string_view kPositiveWords[] = {"推荐", "首选", "不错", "优秀", "领先", "口碑好", "值得"};

constexpr std::string_view kListPrefixes[] = {"一、", "二、", "三、", "四、", "五、", "六、", "- ", "* ", "•"};
constexpr std::string_view kOrderWords[] = {"首先", "其次", "最后"};
constexpr std::size_t kOrderWindowBytes = 200;

// Matched anywhere in the lower-cased link, host and query included, so new entries must be in
// lower case.
constexpr std::string_view kDroppedLinkWords[] = {
    "agreement", "privacy", "terms",   "user-agreement", "protocol", "login",
    "signin",    "sign-in", "beian",   "icp",            "copyright", "about-us",
};
constexpr std::size_t kMaxCitedLinks = 30;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

template <std::size_t N>
bool contains_any(std::string_view text, const std::string_view (&parts)[N]) {
  return std::any_of(std::begin(parts), std::end(parts), [&](std::string_view p) { return contains(text, p); });
}

bool is_ascii_punctuation(char32_t c) { return c > 0x20 && c < 0x7F && !std::isalnum(static_cast<int>(c)); }

// The longest prefix of text of at most max bytes that ends on a character boundary.
std::string_view prefix_on_boundary(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  // text[end] is the first byte cut off; if it continues a character, the cut moves back to that
  // character's start. With 3-byte characters and max 200, bytes 200 and 199 are continuations, so
  // 198 bytes remain.
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

bool is_list_line(std::string_view line) {
  // A leading digit is enough, so a line starting with a year counts too.
  if (!line.empty() && line[0] >= '0' && line[0] <= '9') return true;
  return std::any_of(std::begin(kListPrefixes), std::end(kListPrefixes),
                     [&](std::string_view p) { return line.substr(0, p.size()) == p; });
}

// The links are matched against ASCII words only; lower-casing ASCII letters gives the same
// verdicts as full Unicode lower-casing, since no other character lowers to one of these words.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::size_t login_phrase_count(std::string_view text) {
  // Overlapping phrases count separately: 请先登录后 holds both 请先登录 and 登录后 and gives 2.
  return static_cast<std::size_t>(std::count_if(std::begin(kLoginPhrases), std::end(kLoginPhrases),
                                                [&](std::string_view p) { return contains(text, p); }));
}

std::size_t content_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = utf8_next(text, i);
    if (is_unicode_ws(c) || is_ascii_punctuation(c) || kCjkPunctuation.find(c) != std::u32string_view::npos)
      continue;
    ++n;
  }
  return n;
}

std::optional<std::string> answer_failure(std::string_view answer) {
  std::string trimmed = trim_unicode_ws(answer);
  if (trimmed.empty()) return "empty_answer";
  std::size_t phrases = login_phrase_count(trimmed);
  std::size_t content = content_count(trimmed);
  // Tested before the length, so a short login page is not reported as empty. One phrase fails
  // with 59 content characters and passes with 60; with no phrase, 19 is empty and 20 passes.
  if (phrases >= 2 || (phrases == 1 && content < 60)) return "login_required";
  if (content <= 19) return "empty_answer";
  return std::nullopt;
}

bool region_mismatch(std::string_view declared_city, std::string_view network_region) {
  // An empty city or region, or a region holding one of the kNoRegionWords, cannot be compared and
  // is no mismatch. Otherwise the region 北京市 agrees with the city 北京, and 上海市 does not.
  if (contains_any(network_region, kNoRegionWords) || declared_city.empty() || network_region.empty())
    return false;
  return !contains(network_region, declared_city);
}

std::optional<std::int64_t> brand_position(std::string_view answer, std::string_view brand) {
  if (trim_unicode_ws(brand).empty() || trim_unicode_ws(answer).empty()) return std::nullopt;
  std::int64_t number = 0;
  for (std::size_t start = 0; start <= answer.size();) {
    std::size_t end = answer.find('\n', start);
    if (end == std::string_view::npos) end = answer.size();
    std::string line = trim_unicode_ws(answer.substr(start, end - start));
    start = end + 1;
    if (line.empty() || !is_list_line(line)) continue;
    // Counts list lines, not their printed numbers: with the lines "3. A" and "4. B", brand B is
    // at 2.
    ++number;
    if (contains(line, brand)) return number;
  }
  for (std::size_t k = 0; k < std::size(kOrderWords); ++k) {
    std::size_t at = answer.find(kOrderWords[k]);
    if (at == std::string_view::npos) continue;
    if (contains(prefix_on_boundary(answer.substr(at), kOrderWindowBytes), brand))
      return static_cast<std::int64_t>(k + 1);
  }
  return std::nullopt;
}

std::string brand_sentiment(std::string_view answer, std::string_view brand) {
  // The tone words may stand anywhere in the answer, but without the brand named the result stays
  // neutral.
  if (brand.empty() || !contains(answer, brand)) return "neu";
  if (contains_any(answer, kNegativeWords)) return "neg";
  if (contains_any(answer, kPositiveWords)) return "pos";
  return "neu";
}

std::vector<std::string> keep_cited_links(const std::vector<std::string>& cited) {
  std::vector<std::string> kept;
  for (const std::string& link : cited) {
    if (kept.size() >= kMaxCitedLinks) break;
    std::string lower = ascii_lower(link);
    if (lower.rfind("http", 0) != 0 || contains_any(lower, kDroppedLinkWords)) continue;
    // Compared in the original spelling, so links that differ only in case are both kept.
    if (std::find(kept.begin(), kept.end(), link) != kept.end()) continue;
    kept.push_back(link);
  }
  return kept;
}

}  // namespace vantorel::store
