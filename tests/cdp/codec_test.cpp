#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cdp/base64.h"
#include "cdp/browser_json.h"
#include "core/json_surrogates.h"

namespace vantorel::cdp {
namespace {

TEST(Base64, LenientDecoderSkipsWhatIsNotInTheAlphabet) {
  const struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"QUJD", "ABC"},
      {"QUI=", "AB"},
      {"QUI", "AB"},
      {"QQ==", "A"},
      {"QQ", "A"},
      {"Q", ""},
      {"", ""},
      {"QU\r\nJD", "ABC"},
      {"Q*U?J D\t", "ABC"},
      {"=Q=U=J=D=", "ABC"},
      {"QUJDRA==QUJD", "ABCD\x04\x14$"},  // padding in the middle is skipped, not an end
      {"+/+/", "\xfb\xff\xbf"},
      {"\xff\xfeQUJD", "ABC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(base64_decode_lenient(c.in), c.out);
  }
}

TEST(Base64, EncodeThenDecodeGivesEveryByteBack) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (std::size_t n = 0; n <= all.size(); n += 37) {
    SCOPED_TRACE(n);
    std::string bytes = all.substr(0, n) + all.substr(0, n % 3);
    EXPECT_EQ(base64_decode_lenient(base64_encode(bytes)), bytes);
  }
  EXPECT_EQ(base64_encode("ABC"), "QUJD");
  EXPECT_EQ(base64_encode("AB"), "QUI=");
  EXPECT_EQ(base64_encode("A"), "QQ==");
}

TEST(BrowserJson, LoneSurrogatesBecomeReplacementCharacters) {
  const struct {
    const char* name;
    const char* in;
    const char* value;  // the member "v" as UTF-8
  } cases[] = {
      {"lone high", R"({"v":"a\ud800b"})", "a\xEF\xBF\xBD" "b"},
      {"lone low", R"({"v":"a\uDC00b"})", "a\xEF\xBF\xBD" "b"},
      {"high at the end", R"({"v":"a\ud83d"})", "a\xEF\xBF\xBD"},
      {"two highs", R"({"v":"\ud83d\ud83d\ude00"})", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"pair kept", R"({"v":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
      {"escaped backslash before u", R"({"v":"\\ud800"})", "\\ud800"},
      {"ordinary escapes kept", R"({"v":"\u4e2d\n\"\ud800"})", "中\n\"\xEF\xBF\xBD"},
      {"low then high", R"({"v":"\udc00\ud800"})", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"in a key as well", R"({"\ud800":1,"v":"x\udfff"})", "x\xEF\xBF\xBD"},
      {"invalid UTF-8 byte", "{\"v\":\"a\xff\"}", "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    auto j = parse_browser_json(c.in, &error);
    ASSERT_TRUE(j.has_value()) << error;
    EXPECT_EQ((*j)["v"].get<std::string>(), c.value);
    // Mended in place and read by the fast reader, which lets the message go (invalid UTF-8 alone
    // is left to the library's reader).
    std::string message = c.in;
    ASSERT_TRUE(parse_browser_message(std::move(message)).has_value());
    EXPECT_EQ(message.empty(), std::string_view(c.name) != "invalid UTF-8 byte");
  }
  std::string error;
  EXPECT_FALSE(parse_browser_json("{\"v\":", &error).has_value());
  EXPECT_NE(error.find("parse error"), std::string::npos);
}

// Messages are read with simdjson where it can (so that a big one is let go early) and with the
// JSON library otherwise: what both read must come out the same, number types included.
TEST(BrowserJson, ReadsWhatTheJsonLibraryReadsTheSame) {
  const char* cases[] = {
      R"({"id":7,"result":{"data":"iVBORw0KGgo="}})",
      R"([0, -0, 1, -1, 9223372036854775807, 9223372036854775808, 18446744073709551615, -9223372036854775808])",
      "[18446744073709551616, -9223372036854775809, 1e308, 1e-400, 0.1, 1.5, 1E2, -0.0, 2.5e-3]",
      R"({"b":1,"a":2,"b":3})",
      R"({"s":"\u4e2d\n\"\\\/\b\f\r\t\u0000 \ud83d\ude00","e":"","t":true,"f":false,"n":null})",
      "\xEF\xBB\xBF{\"bom\":1}",
      " \t\r\n{\"ws\" : [ ] , \"o\" : { } } \n",
      "\"\u4e2d\xF0\x9F\x98\x80\"",
      "12",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto expected = SortedJson::parse(text);
    auto read = parse_browser_json(text);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, expected);
    EXPECT_EQ(read->dump(), expected.dump());
  }
  // Integers beyond 64 bits are doubles to the library; the fast reader takes them as the same
  // doubles (so that a big message holding one is let go as early as a plain one). Digits inside
  // strings are no numbers.
  const char* wide[] = {
      R"({"id":1,"result":{"value":18446744073709551616}})",
      "[18446744073709551616]",
      "18446744073709551616",
      "-9223372036854775809",
      "[99999999999999999999, -99999999999999999999, 100000000000000000000000000000000000000000]",
      "[123456789012345678901234567890123456789, 18446744073709551615, -9223372036854775808]",
      R"({"s":"18446744073709551616","t":"\"18446744073709551616","n":18446744073709551617,"u":"\\"})",
      R"({"a":[18446744073709551616,{"b":-18446744073709551616}],"v":"\ud800","c":36893488147419103232 })",
      "[18446744073709551616.5, 1.8446744073709551616e19, 18446744073709551616e0]",
  };
  for (const char* text : wide) {
    SCOPED_TRACE(text);
    auto expected = SortedJson::parse(replace_lone_surrogate_escapes(text));
    std::string message = text;
    auto read = parse_browser_message(std::move(message));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, expected);
    EXPECT_EQ(read->dump(), expected.dump());
    EXPECT_TRUE(message.empty()) << "read by the fast reader, which lets the message go";
  }
  // An integer beyond even a double stays unreadable, as it is to the library.
  EXPECT_FALSE(parse_browser_json("[1" + std::string(400, '0') + "]").has_value());
  // A message given up is read the same, and left behind empty.
  std::string message = cases[0];
  auto read = parse_browser_message(std::move(message));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ((*read)["result"]["data"], "iVBORw0KGgo=");
  EXPECT_TRUE(message.empty()) << "its memory is let go";
}

TEST(BrowserJson, DepthLimitAndTheWholeText) {
  const std::string deep = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  const std::string deeper = "[" + deep + "]";
  const struct {
    const char* name;
    std::string in;
    bool readable;
  } cases[] = {
      {"as deep as allowed", deep, true},
      {"one level deeper", deeper, false},
      {"200,000 levels", std::string(200000, '[') + std::string(200000, ']'), false},
      {"deep with a lone surrogate", "[" + std::string(300, '[') + R"("\ud800")" + std::string(301, ']'), false},
      {"NUL and garbage after the value", std::string("{\"id\":1}\0garbage", 16), false},
      // Found by fuzzing: the library throws out_of_range (no parse error) and the program ended.
      {"a number beyond double", R"({"id":1,"result":{"value":1e400}})", false},
      {"a number beyond double after a lone surrogate", R"({"v":"\ud800","n":-1e400})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_browser_json(c.in).has_value(), c.readable);
  }
}

}  // namespace
}  // namespace vantorel::cdp
