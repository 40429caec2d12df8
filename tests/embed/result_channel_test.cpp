// The result channel's texts: what the page writes behind the marker comes back unchanged, names
// enter scripts only as identifiers, and the log line's numbers.
#include <gtest/gtest.h>

#include "embed/embed_slot.h"
#include "embed/result_channel.h"

namespace vantorel::embed {
namespace {

// Pins the texts that carry a script's value out of an embedded page through the address fragment.
// One script runs the code and stores its result in a window variable, a second copies that
// variable behind the marker, and decode_result takes it from the address. The variable's name is
// pasted into both scripts, so the tests also fix which names count as identifiers. The address
// and log number checks stand apart from this path.
TEST(ResultChannel, DecodesWhatThePageEncoded) {
  struct Row {
    const char* name;
    const char* address;
    const char* value;
  } rows[] = {
      {"no marker", "https://chat.example/a?b=1#frag", ""},
      {"empty value", "https://chat.example/#LXRRET?", ""},
      {"number", "https://chat.example/#LXRRET?5", "5"},
      // encodeURIComponent("回答 a+b #1 100%")
      {"chinese, space, plus, number sign, percent",
       "https://chat.example/p?q=1#LXRRET?%E5%9B%9E%E7%AD%94%20a%2Bb%20%231%20100%25", "回答 a+b #1 100%"},
      {"plus is a space", "http://h/#LXRRET?a+b", "a b"},
      {"lower-case hex", "http://h/#LXRRET?%e4%b8%ad", "中"},
      {"short or bad escapes stay", "http://h/#LXRRET?%4%zz%", "%4%zz%"},
      {"first marker counts", "http://h/#LXRRET?one#LXRRET?two", "one#LXRRET?two"},
      {"invalid UTF-8 becomes U+FFFD", "http://h/#LXRRET?a%FFb", "a\xEF\xBF\xBD" "b"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // In "%4%zz%" no percent sign is followed by two hex digits, so all six characters come back
    // as they are.
    EXPECT_EQ(decode_result(r.address), r.value);
  }
}

TEST(ResultChannel, OnlyIdentifiersNameVariables) {
  for (const char* good : {"__RET__", "__ANS__", "$x", "_", "a1", "LXR_len"}) EXPECT_TRUE(is_script_identifier(good)) << good;
  // The name becomes script text: "a;alert(1)" would add a statement and "x//" would comment out
  // the rest of the line.
  for (const char* bad : {"", "1a", "a b", "a;alert(1)", "a.b", "a-b", "x//", "名字", "a\n"})
    EXPECT_FALSE(is_script_identifier(bad)) << bad;
}

TEST(ResultChannel, ScriptsCarryTheNameWhereThePageReadsIt) {
  // The inner function lets the code use return; here the variable ends up as the text "2", while
  // a throw leaves text starting with ERR:.
  EXPECT_EQ(wrap_for_result("return 1+1;", "__LEN__"),
            "(function(){ try { var __r = (function(){ return 1+1; })(); window.__LEN__ = JSON.stringify(__r); } "
            "catch(e) { window.__LEN__ = 'ERR:' + String(e); } })()");
  std::string read = read_script("__ANS__");
  EXPECT_NE(read.find("var v = window.__ANS__;"), std::string::npos);
  // An unset variable gives an empty value, which decode_result also returns for an address
  // without a marker.
  EXPECT_NE(read.find("'#LXRRET?' + encodeURIComponent(String(v === undefined ? '' : v))"), std::string::npos);
  // The fragment goes first, so a value that cannot be written leaves no older one behind.
  EXPECT_LT(read.find("location.pathname + location.search"), read.find("var v"));
  EXPECT_EQ(clear_fragment_script(), "try{history.replaceState(null,'',location.pathname+location.search);}catch(e){}");
}

TEST(EmbedAddress, OnlyWebPagesAreEmbedded) {
  for (const char* good : {"https://www.doubao.example/chat/", "http://127.0.0.1:8080/x.html?q=1#f", "HTTPS://a.b",
                           "http://[::1]:80/", "https://user@host/"})
    EXPECT_TRUE(is_web_page_address(good)) << good;
  for (const char* bad : {"", "not a url", "file:///etc/passwd", "javascript:alert(1)", "lxrapp://localhost/index.html",
                          "data:text/html,x", "http://", "https:///path", "http//host", "http://host:8x/", "http://a b/",
                          "ftp://host/"})
    EXPECT_FALSE(is_web_page_address(bad)) << bad;
}

TEST(EmbedLog, NumbersInShortestDecimalForm) {
  struct Row {
    double v;
    const char* text;
  } rows[] = {{120, "120"}, {12.5, "12.5"}, {0, "0"}, {-3, "-3"}, {0.1, "0.1"}, {1e20, "100000000000000000000"},
              {1234.0625, "1234.0625"}};
  // Six significant digits would cut 1234.0625 to 1234.06, and 1e20 must come out without an
  // exponent.
  for (const Row& r : rows) EXPECT_EQ(log_number(r.v), r.text);
}

}  // namespace
}  // namespace vantorel::embed
