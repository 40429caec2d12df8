// The updater: looking up the service's version file, downloading the installer into the
// temporary folder and starting it once its digest matches the version file's.
#pragma once

#include <filesystem>
#include <string>

#include "core/json.h"
#include "curl_runner.h"

namespace vantorel {

// The `sha256` of the most recent successful update check, for the life of the process (empty
// until then). The installer is started only when its digest matches it.
struct UpdateDigest {
  std::string sha256;
};

// The smallest installer accepted; anything shorter is taken for an error page.
inline constexpr std::uintmax_t kMinInstallerBytes = 500000;

// "<temporary folder>/Vantorel-update" and the installer file in it.
std::filesystem::path update_download_dir();
std::filesystem::path update_download_path();

// The replies of the three commands; every failure is an `ok` false reply with an `error` text.
Json check_update(UpdateDigest& digest);
// check_update's reply to what curl brought back for the version file; keeps its digest.
Json update_check_reply(const CurlReply& http, UpdateDigest& digest);
Json download_update(const std::string& url);
Json run_update_installer(const std::string& path, bool silent, const UpdateDigest& digest);

}  // namespace vantorel
