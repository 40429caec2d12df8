// The analysis of a collected answer that the page leaves to the native side: is it an answer at
// all or a login wall, does the network region agree with the project's city, where in the
// answer and in what tone is the brand named, which cited links are worth keeping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::store {

// The failure code of an answer that is no real answer ("empty_answer", "login_required"), or
// nothing when it passes.
std::optional<std::string> answer_failure(std::string_view answer);
// Characters of the text other than white space and punctuation.
std::size_t content_count(std::string_view text);
// How many of the login phrases occur in the text (each once at most).
std::size_t login_phrase_count(std::string_view text);

bool region_mismatch(std::string_view declared_city, std::string_view network_region);

// 1-based position of the brand among the answer's list lines, or after "首先"/"其次"/"最后".
std::optional<std::int64_t> brand_position(std::string_view answer, std::string_view brand);

// "pos", "neg" or "neu".
std::string brand_sentiment(std::string_view answer, std::string_view brand);

// The cited links worth keeping: http(s) links that are not legal or login pages, each once, at
// most 30.
std::vector<std::string> keep_cited_links(const std::vector<std::string>& cited);

}  // namespace vantorel::store
