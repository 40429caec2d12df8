/*
 * Reads a file under a size cap, and checks the bracket depth of JSON text in one pass without
 * parsing it.
 */
#include "config_file.h"

#include "fileio.h"


namespace vantorel {

std::optional<std::string> read_regular_file_capped(const std::filesystem::path& path, std::size_t max_bytes) {
  return read_file(path, nullptr, max_bytes);  // regular files only, under the cap
}

bool json_nesting_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Steps over the escaped character, so an escaped quote does not end the string and expose
      // its brackets to the count.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace vantorel
