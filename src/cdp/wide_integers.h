// Integers beyond 64 bits in a message from the browser (a page can hand back 2^64 as a number). The
// JSON library reads them as doubles; the fast reader refuses them. Written in place as that same
// double with an exponent, they read the same with either.
#pragma once

#include <string>

namespace vantorel::cdp {

// Rewrites, outside strings, every integer beyond the 64-bit range (below INT64_MIN or above
// UINT64_MAX) as the nearest double in its shortest digits with an exponent, padded with blanks to
// the integer's length; an integer beyond the range of a double stays as it is. True when any was
// rewritten.
bool rewrite_wide_integers(std::string& json_text);

}  // namespace vantorel::cdp
