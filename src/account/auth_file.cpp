/*
 * Turns auth.json into values and back. Reading goes from a bounded file read through JSON parsing
 * to opening the two tokens, and a failure on the way becomes an absent value. Writing seals the
 * tokens, builds the whole text and replaces the file in one step, under the mutex the delete also
 * takes. Text conversion is separate from file access in both directions, so it can be used
 * without the file.
 */
#include "auth_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/fileio.h"
#include "core/json_read.h"
#include "core/paths.h"
#include "secret_box.h"

namespace fs = std::filesystem;

namespace vantorel {
namespace {

// 55 minutes: a save at second 1000 is given expires_at 4300.
constexpr std::int64_t kLifetimeSeconds = 3300;
// 1 MiB, or 1048576 bytes; a file of exactly this size is still accepted.
constexpr off_t kMaxFileSize = 1 << 20;

// The file's bytes when it is a regular file under the size cap.
std::optional<std::string> read_small_regular_file(const fs::path& path) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before fstat could tell
  // that it is not a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  bool fits = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxFileSize;
  ::close(fd);
  if (!fits) return std::nullopt;
  auto text = read_file(path);
  // read_file opens the path afresh, so the size is checked again in case the file grew or was
  // replaced after fstat.
  if (!text || text->size() > static_cast<std::size_t>(kMaxFileSize)) return std::nullopt;
  return text;
}

// The text as a JSON object; nullopt when it is not JSON, nested too deep or not an object.
std::optional<Json> auth_object_from_text(std::string_view text) {
  auto doc = parse_json_as_library(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  return doc;
}

std::optional<std::string> string_at(const Json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> secret_at(const Json& doc, const char* key) {
  auto stored = string_at(doc, key);
  if (!stored) return std::nullopt;
  // Only the value is kept: a token that fails to open looks the same to callers as one that was
  // never stored.
  return read_stored_secret(kPurposeAuthFile, *stored).value;
}

// A key holding JSON null gives a present value that is null; only a missing key gives nullopt.
std::optional<Json> value_at(const Json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end()) return std::nullopt;
  return *it;
}

// An empty token is stored as the empty string; any other is sealed or not written at all.
std::optional<std::string> sealed_or_empty(const std::string& secret, std::string& error) {
  // Returning early keeps an empty string distinct from nullopt, which callers take as a sealing
  // failure.
  if (secret.empty()) return std::string();
  SecretResult sealed = seal_secret(kPurposeAuthFile, secret);
  if (!sealed) error = sealed.error;
  return sealed.value;
}

std::int64_t now_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // A clock set before 1970 counts as 0, so saved_at is never negative.
  return s.count() < 0 ? 0 : s.count();
}

}  // namespace

fs::path auth_file_path() {
  fs::path dir = product_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir / "auth.json";
}

std::mutex& auth_file_lock() {
  static std::mutex lock;
  return lock;
}

AuthFileValues read_auth_file() {
  auto text = read_small_regular_file(auth_file_path());
  if (!text) return {};
  return auth_values_from_text(*text);
}

AuthFileValues auth_values_from_text(std::string_view text) {
  AuthFileValues values;
  auto doc = auth_object_from_text(text);
  if (!doc) return values;
  values.token = secret_at(*doc, "token");
  values.email = string_at(*doc, "email");
  values.refresh_token = secret_at(*doc, "refresh_token");
  values.saved_at = value_at(*doc, "saved_at");
  values.expires_at = value_at(*doc, "expires_at");
  return values;
}

std::string auth_load_token() { return read_auth_file().token.value_or(""); }

std::optional<std::string> write_auth_file(const std::string& token, const std::string& email,
                                           const std::optional<std::string>& refresh_token) {
  std::lock_guard lock(auth_file_lock());
  // Read inside the lock so that another save cannot store a newer refresh token between this read
  // and the write, only to have it overwritten. read_auth_file must stay lock-free: this mutex is
  // not recursive.
  std::string refresh = refresh_token ? *refresh_token : read_auth_file().refresh_token.value_or("");
  std::string error;
  auto text = auth_file_text(token, email, refresh, now_seconds(), error);
  if (!text) return error;
  return write_file_atomic(auth_file_path(), *text, 0600);
}

std::optional<std::string> auth_file_text(const std::string& token, const std::string& email,
                                          const std::string& refresh_token, std::int64_t saved_at, std::string& error) {
  // Both tokens are sealed before any text is built, so a failure on either leaves the existing
  // file untouched.
  auto sealed_token = sealed_or_empty(token, error);
  if (!sealed_token) return std::nullopt;
  auto sealed_refresh = sealed_or_empty(refresh_token, error);
  if (!sealed_refresh) return std::nullopt;
  SortedJson doc = SortedJson::object();
  doc["email"] = email;
  doc["expires_at"] = saved_at + kLifetimeSeconds;
  doc["refresh_token"] = *sealed_refresh;
  doc["saved_at"] = saved_at;
  doc["token"] = *sealed_token;
  // With the default strict handler, dump throws on invalid UTF-8, which the e-mail may hold;
  // replace writes U+FFFD instead.
  return doc.dump(2, ' ', false, SortedJson::error_handler_t::replace);
}

void delete_auth_file() {
  std::lock_guard lock(auth_file_lock());
  std::error_code ec;
  fs::remove(auth_file_path(), ec);
}

}  // namespace vantorel
