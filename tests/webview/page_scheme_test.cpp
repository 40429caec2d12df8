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

const fs::path kUi = fs::path(VANTOREL_SOURCE_DIR) / "ui";

TEST(PageScheme, ServesTheThreePagesAndNotFoundForEverythingElse) {
  struct Row {
    const char* path;
    const char* page;  // file under ui/, or nullptr for "not found"
  };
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
  ASSERT_FALSE(asset_entries().empty());
  for (const auto& entry : asset_entries()) {
    SCOPED_TRACE(entry.path);
    const std::string original = read_text(kUi / std::string(entry.path).substr(1));
    ASSERT_FALSE(original.empty());
    EXPECT_LT(entry.packed_size, original.size()) << "stored compressed";
    EXPECT_EQ(asset(entry.path), original);
  }
  for (const char* missing : {"index.html", "/nope.html", "", "/INDEX.HTML"}) {
    SCOPED_TRACE(missing);
    EXPECT_EQ(asset(missing), std::nullopt);
  }
}

}  // namespace
