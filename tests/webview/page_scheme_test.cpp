/*
 * Compares the UI pages built into the program with the files in the build directory, both through
 * the replies to request paths and through direct lookups in the asset table. Table-driven loops
 * tag each case with SCOPED_TRACE, so a failure names its path. The last test looks inside the
 * unpacked pages to confirm that scripts and styles were inlined.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_env.h"
#include "webview/asset_table.h"
#include "webview/page_scheme.h"

namespace fs = std::filesystem;
using vantorel::testing::read_text;
using vantorel::asset;
using vantorel::asset_entries;
using vantorel::page_scheme_reply;

namespace {

// The pages as the build assembles them from ui/ (each one self-contained).
const fs::path kUi = fs::path(VANTOREL_UI_BUILD_DIR);

TEST(PageScheme, ServesTheThreePagesAndNotFoundForEverythingElse) {
  struct Row {
    const char* path;
    const char* page;  // file under ui/, or nullptr for "not found"
  };
  // Extra leading slashes collapse, an empty path means the index, and text from the first '?' is
  // dropped, so "/index.html?a=1&b=/settings.html" still gives index.html. The remaining name must
  // match exactly: case counts and "%69" is not decoded to "i".
  const Row rows[] = {
      {"", "index.html"},
      {"/", "index.html"},
      {"///", "index.html"},
      {"/index.html", "index.html"},
      {"/index.html?x", "index.html"},
      {"/index.html?a=1&b=/settings.html", "index.html"},
      {"?x", "index.html"},
      {"//settings.html", "settings.html"},
      {"/offline.html", "offline.html"},
      {"/INDEX.HTML", nullptr},
      {"/sub/index.html", nullptr},
      {"/index.html/", nullptr},
      {"/v2-shell.html", nullptr},
      {"/%69ndex.html", nullptr},
      {"/index.html ", nullptr},
      {"/settings", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("path: \"") + row.path + "\"");
    const auto reply = page_scheme_reply(row.path);
    // Unknown paths also answer 200; only the content type and body tell them apart.
    EXPECT_EQ(reply.status, 200);
    const std::string type = row.page ? "text/html; charset=utf-8" : "text/plain; charset=utf-8";
    ASSERT_EQ(reply.headers.size(), 2u);
    EXPECT_EQ(reply.headers[0], (std::pair<std::string, std::string>{"Content-Type", type}));
    EXPECT_EQ(reply.headers[1], (std::pair<std::string, std::string>{"Access-Control-Allow-Origin", "*"}));
    if (row.page) EXPECT_EQ(reply.body, read_text(kUi / row.page));
    else EXPECT_EQ(reply.body, "not found");
  }
}

TEST(AssetTable, EveryEntryUnpacksToTheFileOfUi) {
  // An empty table would let the loop pass without checking anything.
  ASSERT_FALSE(asset_entries().empty());
  for (const auto& entry : asset_entries()) {
    SCOPED_TRACE(entry.path);
    // The leading slash must go, since joining an absolute path would discard kUi.
    const std::string original = read_text(kUi / std::string(entry.path).substr(1));
    ASSERT_FALSE(original.empty());
    EXPECT_LT(entry.packed_size, original.size()) << "stored compressed";
    EXPECT_EQ(asset(entry.path), original);
  }
  // Lookup here is stricter than in the page scheme: "" and a name without its slash both miss.
  for (const char* missing : {"index.html", "/nope.html", "", "/INDEX.HTML"}) {
    SCOPED_TRACE(missing);
    EXPECT_EQ(asset(missing), std::nullopt);
  }
}

TEST(AssembledPages, CarryEveryStyleSheetAndScriptInline) {
  for (const char* page : {"/index.html", "/settings.html", "/offline.html"}) {
    SCOPED_TRACE(page);
    const auto html = asset(page);
    ASSERT_TRUE(html);
    EXPECT_EQ(html->find("<script src="), std::string::npos);
    EXPECT_EQ(html->find("<link rel=\"stylesheet\""), std::string::npos);
  }
  // Safe to dereference because the loop's ASSERT_TRUE has already ended the test if this page is
  // absent.
  const std::string index = *asset("/index.html");
  // A part of ui/ as the page carries it: its text between the markers the build adds.
  const std::string part = read_text(fs::path(VANTOREL_SOURCE_DIR) / "ui/js/core/dom.js");
  EXPECT_NE(index.find("<script>\n/* js/core/dom.js */\n" + part + "</script>\n"), std::string::npos);
}

}  // namespace
