// The WordPress application passwords the publish pane keeps: the Linux stand-in for the user's
// credential store. One entry per site address and user name, the password sealed by the secret
// box, in "wp_credentials.json" in the product folder (mode 0600, rewritten atomically).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vantorel {

std::filesystem::path wp_credentials_path();

// Stores the password for the site and user, replacing an earlier one; an empty password removes
// the entry. Returns the error text when the password cannot be sealed or the file not written
// (nothing is written in clear then).
std::optional<std::string> save_wp_password(const std::string& site, const std::string& user, const std::string& pass);

// The stored password for exactly this site and user; empty when none is stored or it cannot be
// opened.
std::string load_wp_password(const std::string& site, const std::string& user);

}  // namespace vantorel
