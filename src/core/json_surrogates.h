// JSON text written by a page's JSON.stringify keeps a lone UTF-16 surrogate (a string cut in the
// middle of an emoji with slice()) as a "\ud83d" escape, which no strict JSON reader takes. Such
// escapes are read as U+FFFD instead, so that one broken character does not lose a whole value.
#pragma once

#include <string>
#include <string_view>

namespace vantorel {

// Replaces every \u escape of a lone surrogate with \ufffd; a well-formed pair and everything else
// stay as they are.
std::string replace_lone_surrogate_escapes(std::string_view json_text);

// The same in place (both escapes are six bytes long, so nothing moves); true when any was replaced.
bool mend_lone_surrogate_escapes(std::string& json_text);

}  // namespace vantorel
