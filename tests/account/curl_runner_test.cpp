/*
 * Tests the curl wrapper in two layers. Tables and single cases cover the plain functions that
 * split output, build config lines and filter addresses; after that curl_request runs the real
 * curl against a local FakeSite. Its result holds a CurlReply once curl has run, even if no server
 * answered, and an error text when curl could not be started.
 */
#include "account/curl_runner.h"

#include <gtest/gtest.h>

#include <variant>

#include "fake_site.h"
#include "support/temp_env.h"

namespace vantorel::testing {
namespace {

// The marker is a line feed followed by __CODE__, and the last one counts. After it may stand one
// optional sign and digits, with white space around them; anything else gives status 0, though the
// body is still cut at the marker. 2147483647 is kept, while 2147483648 no longer fits 32 bits and
// gives 0.
TEST(CurlOutput, SplitsAtTheLastMarkerAndReadsTheStatusStrictly) {
  struct Row {
    const char* name;
    std::string output;
    std::int32_t status;
    std::string body;
  };
  const Row rows[] = {
      {"plain", "hello\n__CODE__200", 200, "hello"},
      {"empty body", "\n__CODE__204", 204, ""},
      {"marker inside the body stays", "a\n__CODE__999\nb\n__CODE__201", 201, "a\n__CODE__999\nb"},
      {"no marker", "just text", 0, "just text"},
      {"marker without line feed", "__CODE__200", 0, "__CODE__200"},
      {"white space around", "x\n__CODE__ \t200\r\n ", 200, "x"},
      {"line break before digits", "x\n__CODE__\n404", 404, "x"},
      {"letters", "x\n__CODE__20O", 0, "x"},
      {"digits then letters", "x\n__CODE__200abc", 0, "x"},
      {"explicit plus", "x\n__CODE__+200", 200, "x"},
      {"negative", "x\n__CODE__-7", -7, "x"},
      {"two signs", "x\n__CODE__+-7", 0, "x"},
      {"lone sign", "x\n__CODE__+", 0, "x"},
      {"overflow", "x\n__CODE__2147483648", 0, "x"},
      {"largest", "x\n__CODE__2147483647", 2147483647, "x"},
      {"no answer", "x\n__CODE__000", 0, "x"},
      {"empty status", "x\n__CODE__", 0, "x"},
      {"invalid UTF-8 replaced", "a\xff\xfe" "b\n__CODE__200", 200, "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CurlReply reply = split_curl_output(row.output);
    EXPECT_EQ(reply.status, row.status);
    EXPECT_EQ(reply.body, row.body);
  }
}

TEST(CurlConfig, EscapesEveryCharacterThatCouldEndTheValueOrTheLine) {
  EXPECT_EQ(curl_config_line("user", "u:p"), "user = \"u:p\"\n");
  EXPECT_EQ(curl_config_line("user", "a\\b\"c\nd\re\tf\vg"), "user = \"a\\\\b\\\"c\\nd\\re\\tf\\vg\"\n");
  // The explicit length 3 keeps the zero byte in the string. Such a value yields no line at all.
  EXPECT_EQ(curl_config_line("user", std::string("a\0b", 3)), std::nullopt);
}

TEST(CurlAddress, OnlyHttpAndHttpsInLowerCase) {
  EXPECT_TRUE(is_http_address("http://x"));
  EXPECT_TRUE(is_http_address("https://x"));
  // Near misses: upper case, a longer scheme name, other schemes, the form of a curl option,
  // nothing, and a single slash.
  for (const char* bad : {"HTTP://x", "httpx://x", "ftp://x", "file:///etc/passwd", "-K/etc/passwd", "", "http:/x"})
    EXPECT_FALSE(is_http_address(bad)) << bad;
}

// The site lives in a folder of env, so env is declared first and destroyed last.
class CurlRequest : public ::testing::Test {
 protected:
  TempEnv env;
  FakeSite site{env.root() / "site", FakeSite::Scheme::http};
};

TEST_F(CurlRequest, ReturnsTheBodyAndStatusOfTheRealCurl) {
  // The body holds a marker of its own, which must come back as text because the real one follows
  // it.
  site.route("/hello", 201, "你好\n__CODE__7 stays");
  CurlResult result = curl_request({"--url", site.url("/hello")});
  // The message is evaluated only on failure, when the variant does hold the string.
  ASSERT_TRUE(std::holds_alternative<CurlReply>(result)) << std::get<std::string>(result);
  EXPECT_EQ(std::get<CurlReply>(result).status, 201);
  EXPECT_EQ(std::get<CurlReply>(result).body, "你好\n__CODE__7 stays");
}

TEST_F(CurlRequest, PassesStandardInputThroughWholeAndClosesIt) {
  site.route("/echo", 200, "ok");
  // A pipe takes this in pieces only, so the text has to be fed while curl is reading.
  std::string big(3 * 1024 * 1024, 'a');  // larger than any pipe buffer
  // Changes every 997th byte (index 0 to 'a', 997 to 'j'), so a lost or moved piece would show.
  for (std::size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
  CurlResult result = curl_request({"--data-binary", "@-", "--url", site.url("/echo")}, big);
  ASSERT_TRUE(std::holds_alternative<CurlReply>(result));
  EXPECT_EQ(std::get<CurlReply>(result).status, 200);
  auto requests = site.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // A plain == keeps a failure from printing megabytes.
  EXPECT_TRUE(requests[0].body == big) << "body of " << requests[0].body.size() << " bytes differs";

  // Without a text curl reads an empty, closed input and does not wait for more.
  result = curl_request({"--data-binary", "@-", "--url", site.url("/echo")});
  ASSERT_TRUE(std::holds_alternative<CurlReply>(result));
  EXPECT_EQ(site.requests().back().body, "");
}

TEST_F(CurlRequest, NoAnswerGivesStatusZeroAndKeepsErrorsOutOfTheBody) {
  // Nothing listens on this port, so curl reports 000, which reads as 0.
  CurlResult result = curl_request({"--url", "http://127.0.0.1:" + std::to_string(unused_port()) + "/"});
  ASSERT_TRUE(std::holds_alternative<CurlReply>(result));
  EXPECT_EQ(std::get<CurlReply>(result).status, 0);
  EXPECT_EQ(std::get<CurlReply>(result).body, "");
}

TEST(CurlMissing, ReportsTheSystemErrorWhenCurlCannotStart) {
  TempEnv env;
  // The temporary folder holds no curl, so the search along PATH finds nothing to start.
  env.set("PATH", env.root().string());
  CurlResult result = curl_request({"--url", "http://127.0.0.1:1/"});
  ASSERT_TRUE(std::holds_alternative<std::string>(result));
  EXPECT_EQ(std::get<std::string>(result), "调用 curl 失败: No such file or directory");
}

}  // namespace
}  // namespace vantorel::testing
