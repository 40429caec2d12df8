/*
 * Appends numbered members until the text reaches the requested size, then drops the last comma.
 */
#include "json_inputs.h"

namespace vantorel::testing {

std::string small_keys(std::size_t bytes) {
  std::string out;
  out.reserve(bytes + 32);
  for (std::size_t i = 0; out.size() < bytes; ++i) out += "\"k" + std::to_string(i) + "\":0,";
  if (!out.empty()) out.pop_back();
  return out;
}

}  // namespace vantorel::testing
