// Protection of secrets kept in files (login tokens, the WordPress password): the Linux stand-in
// for the per-user data protection of Windows.
//
// A secret is sealed with AES-256-GCM under a key derived (HKDF-SHA-256) from the user's master
// key for one purpose, so a value sealed for one file cannot be opened as another's. The stored
// text form is
//
//     "vtl1:" + base64(12-byte nonce | cipher text | 16-byte tag)
//
// A stored value without the prefix is legacy clear text: readers take it as it is, and the next
// save seals it. Nothing here ever returns a secret in clear as a "sealed" value: when sealing is
// not possible the caller gets an error and must not write.
//
// The master key: 32 random bytes in "$XDG_STATE_HOME/vantorel/master.key" (default
// "~/.local/state/vantorel/master.key"), made on first use. The folder is made 0700, the file
// 0600; a key file that is not a regular file owned by the user with mode 0600 (or 0400), or
// does not hold exactly 32 bytes, is refused, never repaired or replaced. The key never lives in
// the product folder (which backups copy).
//
// Every function is thread-safe; the key file is read on each call (no copy is kept in memory).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

// The prefix that marks a sealed value.
inline constexpr std::string_view kSealedPrefix = "vtl1:";

// Purposes in use. Each names one kind of stored secret.
inline constexpr std::string_view kPurposeAuthFile = "auth.json";
inline constexpr std::string_view kPurposeWordPress = "wordpress";

// The outcome of sealing or opening: the value, or why there is none (a text for display and
// logs; it never contains the secret).
struct SecretResult {
  std::optional<std::string> value;
  std::string error;

  explicit operator bool() const { return value.has_value(); }
};

// Seals a secret for a purpose and returns its text form. Fails (error set) when the master key
// cannot be made or read, or the cipher fails.
SecretResult seal_secret(std::string_view purpose, std::string_view secret);

// Opens a text form sealed for the same purpose. Refuses, with a clear error, a text without the
// prefix, a text that is not base64 or too short ("truncated"), and a text that was altered or
// sealed for another purpose or under another master key.
SecretResult open_secret(std::string_view purpose, std::string_view sealed);

// True when the stored value carries the sealed prefix.
bool is_sealed_text(std::string_view stored);

// What readers of stored files use: a sealed value is opened; a value without the prefix is
// legacy clear text and returned unchanged (the empty string included).
SecretResult read_stored_secret(std::string_view purpose, std::string_view stored);

// The master key file's path for the current environment (nullopt when there is no home folder).
std::optional<std::filesystem::path> master_key_path();

}  // namespace vantorel
