// Turns a collection's failure text into a failure code by keywords, for labelling and counting.
#pragma once

#include <string_view>

namespace vantorel::collector {

// "need_login", "rate_limited", "timeout", "network", "layout_changed", "empty_answer" or "other":
// the first row whose keyword occurs in the lower-cased text.
const char* classify_failure(std::string_view text);

}  // namespace vantorel::collector
