/*
 * Keeps the sealed passwords in one JSON array. A save reads all usable entries, drops the one
 * being replaced, appends the new one and rewrites the whole file, while a load opens the first
 * match. Nothing is cached, so each call works from what the file holds then.
 */
#include "wp_credentials.h"

#include <nlohmann/json.hpp>

#include "core/fileio.h"
#include "core/json_read.h"
#include "core/paths.h"
#include "secret_box.h"

namespace fs = std::filesystem;

namespace vantorel {
namespace {

constexpr std::size_t kMaxFileBytes = 1 << 20;

// The stored entries: [{"site", "user", "pass": sealed text}]; anything unreadable counts as none.
SortedJson read_entries() {
  std::optional<std::string> text = read_file(wp_credentials_path(), nullptr, kMaxFileBytes);
  if (!text) return SortedJson::array();
  std::optional<Json> parsed = parse_json_text(*text);
  if (!parsed || !parsed->is_array()) return SortedJson::array();
  SortedJson entries = SortedJson::array();
  // A missing member falls back to null, which is not a string, so the entry is skipped. Later
  // code can then index site, user and pass without checking; a save drops the skipped entries
  // from the file.
  for (const Json& e : *parsed)
    if (e.is_object() && e.value("site", Json()).is_string() && e.value("user", Json()).is_string() &&
        e.value("pass", Json()).is_string())
      entries.push_back(SortedJson(e));
  return entries;
}

// The match is exact, so "host" and "host/" are different sites. The const lookup needs both keys
// present, which read_entries ensures.
bool names(const SortedJson& entry, const std::string& site, const std::string& user) {
  return entry["site"] == site && entry["user"] == user;
}

}  // namespace

fs::path wp_credentials_path() { return product_dir() / "wp_credentials.json"; }

std::optional<std::string> save_wp_password(const std::string& site, const std::string& user, const std::string& pass) {
  SortedJson entries = read_entries();
  SortedJson kept = SortedJson::array();
  for (const SortedJson& e : entries)
    if (!names(e, site, user)) kept.push_back(e);
  if (!pass.empty()) {
    SecretResult sealed = seal_secret(kPurposeWordPress, pass);
    // Returning here leaves the file as it was, with any earlier password still stored.
    if (!sealed) return sealed.error;
    kept.push_back({{"pass", *sealed.value}, {"site", site}, {"user", user}});
  }
  std::error_code ec;
  fs::create_directories(wp_credentials_path().parent_path(), ec);
  if (ec) return ec.message();
  return write_file_atomic(wp_credentials_path(), kept.dump(2), 0600);
}

std::string load_wp_password(const std::string& site, const std::string& user) {
  for (const SortedJson& e : read_entries()) {
    if (!names(e, site, user)) continue;
    // Opening uses the same purpose as sealing. If it fails, the result is empty and no later
    // entry is tried.
    SecretResult opened = open_secret(kPurposeWordPress, e["pass"].get<std::string>());
    return opened ? *opened.value : std::string();
  }
  return {};
}

}  // namespace vantorel
