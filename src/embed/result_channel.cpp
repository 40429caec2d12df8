/*
 * Passes values out of the embedded page by way of its address. One script stores a result in a
 * window variable, another copies a variable into the address fragment behind a marker, and
 * decode_result recovers the text from that address. Names are pasted into the scripts unquoted,
 * so callers must check them with is_script_identifier first.
 */
#include "result_channel.h"

#include "core/text.h"

namespace vantorel::embed {

namespace {

bool identifier_char(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$') return true;
  // Digits are refused only in first place: "r1" passes, "1r" does not.
  return !first && c >= '0' && c <= '9';
}

}  // namespace

bool is_script_identifier(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (!identifier_char(name[i], i == 0)) return false;
  return true;
}

// The inner function lets the script use return: "return 1+1" stores the text 2. A thrown error is
// stored as text starting with ERR:.
std::string wrap_for_result(const std::string& script, const std::string& result_variable) {
  return "(function(){ try { var __r = (function(){ " + script + " })(); window." + result_variable +
         " = JSON.stringify(__r); } catch(e) { window." + result_variable + " = 'ERR:' + String(e); } })()";
}

std::string read_script(const std::string& variable) {
  // The old fragment is removed first, in a try of its own, so an earlier value does not linger if
  // writing the new one fails.
  return "(function(){ try { history.replaceState(null, '', location.pathname + location.search); } catch(e) {} "
         "try { var v = window." + variable +
         "; history.replaceState(null, '', '#LXRRET?' + encodeURIComponent(String(v === undefined ? '' : v))); "
         "} catch(e) {} })()";
}

std::string clear_fragment_script() {
  return "try{history.replaceState(null,'',location.pathname+location.search);}catch(e){}";
}

std::string decode_result(std::string_view address) {
  std::size_t at = address.find(kResultMarker);
  // No marker gives an empty string, the same as an empty or undefined variable. A value "a b"
  // arrives as a%20b and is decoded back.
  if (at == std::string_view::npos) return {};
  return percent_decode(address.substr(at + kResultMarker.size()), true);
}

}  // namespace vantorel::embed
