/*
 * Carries an update through three separate calls: check_update reads the version file,
 * download_update fetches the installer to a fixed path and returns it, and run_update_installer
 * starts the file it is given. The shared UpdateDigest links the first and the last: a check
 * stores the expected SHA-256, and the start compares the file's hash with it, so a successful
 * check has to come first in the same process. A curl_request result is either an error text,
 * which ends the call, or a CurlReply whose status and body are examined further.
 */
#include "updater.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "core/build_settings.h"
#include "core/clock.h"
#include "core/fileio.h"
#include "core/identity.h"
#include "core/text.h"
#include "curl_runner.h"
#include "file_digest.h"
#include "platform/spawn_detached.h"
#include "version_compare.h"

namespace fs = std::filesystem;

namespace vantorel {
namespace {

Json failure(const std::string& error) { return Json(SortedJson{{"ok", false}, {"error", error}}); }

// A missing member and one of another type both give an empty text, so an odd version file cannot
// make get throw.
std::string string_member(const SortedJson& file, const char* key) {
  auto it = file.find(key);
  return it != file.end() && it->is_string() ? it->get<std::string>() : std::string();
}

double number_member(const SortedJson& file, const char* key) {
  auto it = file.find(key);
  return it != file.end() && it->is_number() ? it->get<double>() : 0.0;
}

// The download folder sits in a temporary folder that other users may share: it is made private
// (0700) and used only when it is a real folder of this user, never a link planted by another.
std::optional<std::string> make_private_dir(const fs::path& dir) {
  std::error_code ec;
  // Only the parents are created here. The last folder is left to mkdir, which sets its mode at
  // creation and reports an existing entry as EEXIST for the checks below.
  fs::create_directories(dir.parent_path(), ec);
  if (ec) return ec.message();
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return system_error_text(errno);
  struct stat st {};
  // lstat examines the entry itself, so a link fails the S_ISDIR test even when it points to a
  // folder.
  if (::lstat(dir.c_str(), &st) != 0) return system_error_text(errno);
  if (!S_ISDIR(st.st_mode)) return system_error_text(ENOTDIR);
  if (st.st_uid != ::geteuid()) return system_error_text(EPERM);
  // An existing folder may be more open: 0755 & 077 is 055, so it is narrowed to 0700. For 0700
  // the result is 0 and chmod is skipped.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return system_error_text(errno);
  return std::nullopt;
}

std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

fs::path update_download_dir() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return tmp / "Vantorel-update";
}

fs::path update_download_path() { return update_download_dir() / "Vantorel-Setup-new.exe"; }

Json check_update(UpdateDigest& digest) {
  // The changing query keeps caches from answering with an old version file. 1700000000999 ms
  // gives t=1700000000, and a negative clock value is clamped to 0.
  const std::int64_t seconds = std::max<std::int64_t>(0, now_ms() / 1000);
  const std::string address = settings::version_file_url() + "?t=" + std::to_string(seconds);
  SortedJson reply{{"current", kVersion}, {"ok", false}};
  CurlResult result = curl_request({"--proto", "=http,https", "-H", "Accept: application/json", "--url", address});
  if (auto* error = std::get_if<std::string>(&result)) {
    reply["error"] = *error;
    return Json(reply);
  }
  return update_check_reply(std::get<CurlReply>(result), digest);
}

Json update_check_reply(const CurlReply& http, UpdateDigest& digest) {
  SortedJson reply{{"current", kVersion}, {"ok", false}};
  if (http.status != 200) {
    reply["error"] = "HTTP " + std::to_string(http.status);
    return Json(reply);
  }
  std::optional<Json> parsed = parse_reply_json(http.body);
  if (!parsed) {
    reply["error"] = "版本文件格式不对";
    return Json(reply);
  }
  // Valid JSON that is not an object, such as [], becomes an empty object and so ends in the
  // missing version reply below.
  const SortedJson file = parsed->is_object() ? SortedJson(*parsed) : SortedJson::object();
  const std::string latest = string_member(file, "version");
  if (latest.empty()) {
    reply["error"] = "版本文件缺 version 字段";
    return Json(reply);
  }
  // Failed checks return before this point and leave the former digest in place. A version file
  // without sha256 stores an empty text here, which makes run_update_installer refuse every file.
  digest.sha256 = string_member(file, "sha256");
  reply["ok"] = true;
  reply["has_new"] = is_newer_version(latest, kVersion);
  reply["latest"] = latest;
  reply["date"] = string_member(file, "date");
  reply["notes"] = string_member(file, "notes");
  reply["size_mb"] = number_member(file, "size_mb");
  reply["sha256"] = digest.sha256;
  reply["exe_url"] = string_member(file, "exe");
  reply["zip_url"] = string_member(file, "zip");
  return Json(reply);
}

Json download_update(const std::string& url) {
  if (!url.starts_with("https://")) return failure("下载地址必须是 https");
  if (auto error = make_private_dir(update_download_dir())) return failure("建目录失败: " + *error);
  const fs::path target = update_download_path();
  // An earlier download must not pass for this one when the transfer fails.
  std::error_code ec;
  // Removing a file that does not exist is no error, so a first download passes; only a real
  // failure to delete stops here.
  fs::remove(target, ec);
  if (ec) return failure("下载失败: " + ec.message());

  CurlResult result = curl_request({"-L", "--proto", "=https", "--proto-redir", "=https", "-o", target.string(),
                                    "--max-time", "300", "--url", url});
  if (auto* error = std::get_if<std::string>(&result)) return failure(*error);
  const CurlReply& reply = std::get<CurlReply>(result);
  const std::string failed = "下载失败 HTTP " + std::to_string(reply.status);

  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return failure(failed);
  // A transfer that curl did not complete (cut off, timed out) leaves only part of the file.
  if (reply.exit_code != 0) {
    fs::remove(target, ec);
    return failure(failed);
  }
  const auto size = static_cast<std::uintmax_t>(st.st_size);
  // 499999 bytes is refused and the file deleted; 500000 is accepted and reported as a size_mb of
  // about 0.48, since the divisor is 1024 * 1024.
  if (size >= kMinInstallerBytes)
    return Json(SortedJson{{"ok", true}, {"path", target.string()}, {"size_mb", static_cast<double>(size) / 1048576.0}});
  fs::remove(target, ec);
  return failure("下载的文件太小（" + std::to_string(size) + " 字节），可能是错误页");
}

Json run_update_installer(const std::string& path, bool silent, const UpdateDigest& digest) {
  std::error_code ec;
  if (path.empty() || !fs::exists(path, ec)) return failure("安装包不存在，请重新下载");
  // Given without a folder, the file must still be this one, never a program found on the PATH.
  const fs::path file = fs::absolute(path, ec);
  if (ec) return failure("安装包不存在，请重新下载");

  // Three cases share one reply: no digest stored, a file that could not be hashed, and a
  // differing hash. The stored digest is lowered first, so upper-case hex in the version file
  // still matches. This comes before the file is made executable or started.
  std::optional<std::string> actual = sha256_file_hex(file);
  if (digest.sha256.empty() || !actual || *actual != lower_ascii(digest.sha256))
    return failure("安装包校验失败（与版本文件的 SHA-256 不一致），请重新下载");

  struct stat st {};
  // Only the owner's execute bit is added: 0644 becomes 0744. The mask 07777 drops the file type
  // bits that st_mode also holds. If stat fails, this step is skipped.
  if (::stat(file.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) == 0 &&
      ::chmod(file.c_str(), (st.st_mode & 07777) | S_IXUSR) != 0)
    return failure("启动安装包失败: " + system_error_text(errno));
  std::vector<std::string> argv = {file.string()};
  if (silent) argv.push_back("/S");
  if (auto error = platform::spawn_detached(argv)) return failure("启动安装包失败: " + *error);
  return Json(SortedJson{{"ok", true}});
}

}  // namespace vantorel
