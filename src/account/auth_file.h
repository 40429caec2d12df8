// auth.json in the product folder: the signed-in account's access token, e-mail address, save
// time, advised expiry and refresh token. The two tokens are kept sealed (secret_box.h); a token
// stored in clear by an older version is read as it is and sealed by the next save.
//
// Readers take no lock and never fail: a missing, unreadable, oversized or malformed file reads
// as "no values". Every save and the delete take the process-wide auth-file lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json.h"

namespace vantorel {

// The path of auth.json; makes the product folder first (a failure is ignored).
std::filesystem::path auth_file_path();

// The lock that serialises every save and delete of auth.json in this process.
std::mutex& auth_file_lock();

// The file's values as stored, the two tokens already opened. A value of the wrong type is absent
// (saved_at keeps any JSON value). A token that cannot be opened reads as absent.
struct AuthFileValues {
  std::optional<std::string> token;
  std::optional<std::string> email;
  std::optional<std::string> refresh_token;
  std::optional<Json> saved_at;
  std::optional<Json> expires_at;
};
AuthFileValues read_auth_file();
// The values that the text of auth.json holds, read as read_auth_file reads the file.
AuthFileValues auth_values_from_text(std::string_view text);

// The stored access token; the empty string when there is none.
std::string auth_load_token();

// Rewrites auth.json whole and atomically (mode 0600), keys sorted, 2-space indent:
// {email, expires_at = saved_at + 3300, refresh_token, saved_at = now in seconds, token}.
// Without a refresh token the stored one is kept (read under the lock). Returns the error text
// when the file cannot be written or a token cannot be sealed: nothing is then written.
std::optional<std::string> write_auth_file(const std::string& token, const std::string& email,
                                           const std::optional<std::string>& refresh_token);

// The text write_auth_file writes for these values, the tokens sealed; nullopt (error set) when a
// token cannot be sealed.
std::optional<std::string> auth_file_text(const std::string& token, const std::string& email,
                                          const std::string& refresh_token, std::int64_t saved_at, std::string& error);

// Deletes auth.json under the lock; a missing file or a failed delete is ignored.
void delete_auth_file();

}  // namespace vantorel
