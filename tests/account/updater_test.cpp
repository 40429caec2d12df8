/*
 * Runs the update commands through the dispatcher against two scripted sites: plain HTTP for the
 * version file, HTTPS for the installers. The commands build on each other in the order check,
 * download, run. A check keeps the digest from the version file, a download puts its file at one
 * fixed path in the temporary folder, and the run command starts a file only if it matches that
 * digest. Failures of the work itself come back as a reply with `ok` false, while missing
 * arguments fail the call. Version comparison and file digest are also tested on their own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "account/file_digest.h"
#include "account/update_commands.h"
#include "account/version_compare.h"
#include "core/clock.h"
#include "fake_site.h"
#include "platform/app_context.h"
#include "platform/fake_shell.h"
#include "support/temp_env.h"

namespace fs = std::filesystem;

namespace vantorel::testing {
namespace {

using nlohmann::json;

// The rows fit a comparison part by part in which a missing or unreadable part counts as 0. So
// `2.0` equals `2.0.0`, `v3.0` starts with 0 and loses to 2, and `2..1` reads as 2.0.1 and wins.
// 18446744073709551615 is the largest 64-bit number and still counts; one more overflows and
// becomes 0.
TEST(VersionCompare, LaterOnlyWhenTheFirstUnequalPartIsGreater) {
  struct Row {
    const char* latest;
    bool newer;
  };
  const Row rows[] = {
      {"2.0.1", true},  {"2.1", true},    {"10.0", true},       {"3", true},       {"+3", true},
      {"2.0.0", false}, {"2.0", false},   {"2.0.0.0", false},   {"1.9.9", false},  {"2.0.0-beta", false},
      {"v3.0", false},  {"", false},      {"2..1", true},       {"2.0.0.1", true}, {"18446744073709551616", false},
      {"18446744073709551615", true},     {"2.-1", false},      {"2.0.+1", true},  {"2. 1", false},
  };
  for (const Row& row : rows) EXPECT_EQ(is_newer_version(row.latest, "2.0.0"), row.newer) << row.latest;
  // The first unequal part decides: 1 is less than 2, so the 99 is not looked at. In the line
  // below, a fifth part of 1 beats a missing one.
  EXPECT_FALSE(is_newer_version("1.99", "2"));
  EXPECT_TRUE(is_newer_version("2.0.0.0.1", "2"));
}

TEST(FileDigest, Sha256OfAFileInLowerCaseHex) {
  TempEnv env;
  write_text(env.root() / "abc", "abc");
  EXPECT_EQ(sha256_file_hex(env.root() / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::string error;
  // A file that cannot be read gives no value and the system's error text, not the digest of empty
  // input.
  EXPECT_EQ(sha256_file_hex(env.root() / "missing", &error), std::nullopt);
  EXPECT_EQ(error, "No such file or directory");
}

// A fake installer: a shell script padded to the accepted size that, after `delay` seconds,
// writes its argument count, its arguments, its session id and its process id to `out`.
std::string installer_script(const fs::path& out, int delay) {
  // The output is written to a `.tmp` file and then renamed, so a waiting test cannot read it half
  // done. Field 6 of `/proc/<pid>/stat` is the session id. The closing `#` turns the padding into
  // a comment, and `exit 0` stands before it.
  std::string s = "#!/bin/sh\nsleep " + std::to_string(delay) +
                  "\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; cut -d' ' -f6 /proc/$$/stat; echo $$; } > \"" +
                  out.string() + ".tmp\"\nmv \"" + out.string() + ".tmp\" \"" + out.string() + "\"\nexit 0\n#";
  // Fills up to 599999 characters; the newline below makes it exactly 600000, above the 500000
  // bytes that a download needs. The script text must stay shorter than that, or the unsigned
  // subtraction would wrap.
  s.append(600000 - s.size() - 1, 'x');
  return s + "\n";
}

// Looks 20 times a second, so 30 seconds are 600 tries. An empty result means the file did not
// appear in time, and the lines then read from it are empty too.
std::string wait_for_file(const fs::path& p, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (fs::exists(p)) return read_text(p);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "";
}

class Updater : public ::testing::Test {
 protected:
  // Members are initialised before this body, so the folder and both sites exist when their paths
  // and addresses go into the environment. The commands find both values there.
  Updater() {
    env.set("TMPDIR", tmp.string());
    env.set("VANTOREL_VERSION_URL", http.url("/down/version.json"));
    register_update_commands(app);
  }
  // Creates the folder and hands the path back, so that it can be used in a member initialiser.
  static fs::path made(const fs::path& p) {
    fs::create_directories(p);
    return p;
  }
  // Gives back the raw result, for tests that expect the call itself to fail or compare the reply
  // text exactly.
  Dispatcher::Result call(const std::string& name, const json& args = json::object()) {
    return app.dispatcher().call(name, args.dump());
  }
  // Expects the call to succeed and parses the reply. After a failed call it parses `null`
  // instead, so the test reports the error and does not die on a parse exception. A reply with
  // `ok` false still counts as a successful call.
  json reply(const std::string& name, const json& args = json::object()) {
    Dispatcher::Result r = call(name, args);
    EXPECT_TRUE(r.ok) << r.error;
    return json::parse(r.ok ? r.reply_json : "null");
  }
  void version_file(const json& file) { http.route("/down/version.json", 200, file.dump()); }
  // The path does not depend on the download address, so a later download meets the file of an
  // earlier one.
  fs::path target() const { return tmp / "Vantorel-update" / "Vantorel-Setup-new.exe"; }

  // The order of these members matters: `tmp` and the sites need `env` for their folders, and
  // `app` needs `shell`. Destruction runs the other way round, so the sites end before `env` does.
  TempEnv env;
  fs::path tmp = made(env.root() / "tmp");
  FakeSite http{env.root() / "http", FakeSite::Scheme::http};
  FakeSite https{env.root() / "https", FakeSite::Scheme::https};
  platform::FakeShell shell;
  App app{shell};
};

TEST_F(Updater, CheckRepliesWithTheVersionFileAndTellsWhetherItIsNewer) {
  // The clock counts ten million units a second from an earlier epoch. This value stands for Unix
  // second 1700000000, which must turn up as `t` in the request.
  set_time_source([] { return 1700000000LL * 10000000 + kFileTimeOfUnixEpoch; });
  version_file({{"version", "2.0.1"}, {"date", "2024-05-01"}, {"notes", "修复"}, {"size_mb", 12},
                {"sha256", "AB"}, {"exe", "https://x/setup.exe"}, {"zip", "https://x/a.zip"}});
  Dispatcher::Result r = call("check_update");
  // Put back before the first assert, because a failing assert leaves the test at once and later
  // tests would run with the frozen clock.
  set_time_source(nullptr);
  ASSERT_TRUE(r.ok);
  // The exact text also fixes the form: keys in alphabetical order, `exe` and `zip` renamed to
  // `exe_url` and `zip_url`, and the whole number 12 sent as `12.0`.
  EXPECT_EQ(r.reply_json,
            R"({"current":"2.0.0","date":"2024-05-01","exe_url":"https://x/setup.exe","has_new":true,)"
            R"("latest":"2.0.1","notes":"修复","ok":true,"sha256":"AB","size_mb":12.0,"zip_url":"https://x/a.zip"})");
  auto requests = http.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/down/version.json?t=1700000000");
  EXPECT_EQ(requests[0].headers["accept"], "application/json");
}

TEST_F(Updater, CheckComparesEveryVersionOfTheTableAgainstTheCurrentOne) {
  const std::pair<const char*, bool> rows[] = {
      {"2.0.1", true},  {"2.1", true},     {"10.0", true},    {"3", true},          {"2.0.0", false},
      {"2.0", false},   {"2.0.0.0", false}, {"1.9.9", false}, {"2.0.0-beta", false}, {"v3.0", false},
  };
  for (const auto& [latest, newer] : rows) {
    version_file({{"version", latest}});
    json r = reply("check_update");
    EXPECT_EQ(r["has_new"], newer) << latest;
    // The version text comes back as the site wrote it, even where a part such as `v3` cannot be
    // read as a number.
    EXPECT_EQ(r["latest"], latest);
  }
}

TEST_F(Updater, CheckTakesMissingOrMistypedFieldsAsEmptyOrZero) {
  // Only `version` is required. The string `"12"` is not converted to a number but taken as 0.0,
  // and the number 5 and the null become empty strings.
  version_file({{"version", "2.0.0"}, {"size_mb", "12"}, {"date", 5}, {"exe", nullptr}});
  json r = reply("check_update");
  EXPECT_EQ(r["ok"], true);
  EXPECT_TRUE(r["size_mb"].is_number_float());
  EXPECT_EQ(r["size_mb"], 0.0);
  EXPECT_EQ(r["date"], "");
  EXPECT_EQ(r["exe_url"], "");
  EXPECT_EQ(r["sha256"], "");
}

TEST_F(Updater, CheckFailuresComeBackInsideTheReply) {
  struct Row {
    const char* name;
    int status;
    std::string body;
    std::string error;
  };
  // The status is judged before the body: the 500 row carries a usable version file and still
  // fails. A byte-order mark makes the JSON invalid, and 300 nested arrays are refused although
  // the version is there.
  const Row rows[] = {
      {"server error", 500, R"({"version":"9"})", "HTTP 500"},
      {"not JSON", 200, "<html>", "版本文件格式不对"},
      {"byte-order mark", 200, "\xEF\xBB\xBF{\"version\":\"9\"}", "版本文件格式不对"},
      {"no version", 200, R"({"notes":"x"})", "版本文件缺 version 字段"},
      {"empty version", 200, R"({"version":""})", "版本文件缺 version 字段"},
      {"number version", 200, R"({"version":3})", "版本文件缺 version 字段"},
      {"array", 200, R"(["3"])", "版本文件缺 version 字段"},
      {"nested too deep", 200, R"({"version":"9","x":)" + std::string(300, '[') + std::string(300, ']') + "}",
       "版本文件格式不对"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    http.route("/down/version.json", row.status, row.body);
    Dispatcher::Result r = call("check_update");
    ASSERT_TRUE(r.ok);
    // The call succeeds while the reply says `ok` false; the page reads the error from the reply.
    EXPECT_EQ(r.reply_json, json({{"current", "2.0.0"}, {"error", row.error}, {"ok", false}}).dump());
  }

  // Nothing listens on this port, so no HTTP status arrives and the message shows 0.
  env.set("VANTOREL_VERSION_URL", "http://127.0.0.1:" + std::to_string(unused_port()) + "/down/version.json");
  EXPECT_EQ(reply("check_update")["error"], "HTTP 0");
  // With this search path `curl` cannot be found. The step comes last because later checks in this
  // test would fail the same way.
  env.set("PATH", (env.root() / "no-programs").string());
  EXPECT_EQ(reply("check_update")["error"], "调用 curl 失败: No such file or directory");
}

TEST_F(Updater, DownloadAcceptsHttpsOnlyWithoutStartingCurlOtherwise) {
  for (const std::string& url : std::vector<std::string>{http.url("/setup.exe"), "HTTPS://127.0.0.1/setup.exe", "Https://x", "ftp://x", ""}) {
    json r = reply("download_update", {{"url", url}});
    EXPECT_EQ(r.dump(), R"({"error":"下载地址必须是 https","ok":false})") << url;
  }
  // No request and no folder: the address is refused before anything else is done.
  EXPECT_TRUE(http.requests().empty());
  EXPECT_FALSE(fs::exists(tmp / "Vantorel-update"));
}

TEST_F(Updater, DownloadJudgesTheFileBySizeAroundTheLimit) {
  // The limit itself is accepted: 499999 bytes are too few, 500000 are enough.
  https.set_routes({{"/small", {{"status", 200}, {"body_size", 499999}}},
                    {"/exact", {{"status", 200}, {"body_size", 500000}}}});
  json r = reply("download_update", {{"url", https.url("/small")}});
  EXPECT_EQ(r.dump(), R"({"error":"下载的文件太小（499999 字节），可能是错误页","ok":false})");
  EXPECT_FALSE(fs::exists(target()));

  r = reply("download_update", {{"url", https.url("/exact")}});
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["path"], target().string());
  // A megabyte counts as 1048576 bytes here, so the reply says about 0.477.
  EXPECT_EQ(r["size_mb"].get<double>(), 500000.0 / 1048576.0);
  EXPECT_EQ(fs::file_size(target()), 500000u);
  // The folder sits in a shared temporary folder: only its owner may enter it.
  EXPECT_EQ(fs::status(target().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(Updater, AFailedTransferNeverPassesAnEarlierDownloadOffAsNew) {
  fs::create_directories(target().parent_path());
  // Larger than the smallest accepted size, so judging by size alone would pass this old file off
  // as the new download.
  const std::string stale(700000, 's');
  https.route("/gone", 404, "");
  write_text(target(), stale);
  // curl writes the empty body of the error reply in place of the earlier file.
  EXPECT_EQ(reply("download_update", {{"url", https.url("/gone")}}).dump(),
            R"({"error":"下载的文件太小（0 字节），可能是错误页","ok":false})");
  EXPECT_FALSE(fs::exists(target()));

  // A transfer cut off after more than the smallest accepted size is no download either.
  https.set_routes({{"/cut", {{"status", 200}, {"body_size", 900000}, {"cut_at", 600000}}}});
  EXPECT_EQ(reply("download_update", {{"url", https.url("/cut")}}).dump(), R"({"error":"下载失败 HTTP 200","ok":false})");
  EXPECT_FALSE(fs::exists(target()));

  // Written again, because the failure before removed it. This time there is no connection at all,
  // so nothing overwrites the old file and the command has to remove it itself.
  write_text(target(), stale);
  const std::string nobody = "https://127.0.0.1:" + std::to_string(unused_port()) + "/setup.exe";
  EXPECT_EQ(reply("download_update", {{"url", nobody}}).dump(), R"({"error":"下载失败 HTTP 0","ok":false})");
  EXPECT_FALSE(fs::exists(target()));
}

TEST_F(Updater, DownloadFollowsRedirectsToHttpsOnly) {
  https.set_routes({{"/moved", {{"status", 302}, {"headers", {{"Location", https.url("/real")}}}}},
                    {"/real", {{"status", 200}, {"body_size", 600000}}},
                    {"/downgrade", {{"status", 302}, {"headers", {{"Location", http.url("/real")}}}}}});
  // The plain site really offers a file of acceptable size at that address. If the redirect were
  // followed, the download would succeed, so the refusal is not just a missing page.
  http.set_routes({{"/real", {{"status", 200}, {"body_size", 600000}}}});
  EXPECT_EQ(reply("download_update", {{"url", https.url("/moved")}})["ok"], true);

  json r = reply("download_update", {{"url", https.url("/downgrade")}});
  EXPECT_EQ(r["ok"], false);
  EXPECT_TRUE(http.requests().empty()) << "the plain-http address was fetched";
  EXPECT_FALSE(fs::exists(target()));
}

TEST_F(Updater, DownloadRefusesAFolderPlantedInTheTemporaryFolder) {
  const fs::path elsewhere = made(env.root() / "elsewhere");
  // A link with the expected name, leading to a folder elsewhere. Following it would put the
  // installer where the link's maker wants it.
  fs::create_directory_symlink(elsewhere, tmp / "Vantorel-update");
  https.set_routes({{"/setup.exe", {{"status", 200}, {"body_size", 600000}}}});
  EXPECT_EQ(reply("download_update", {{"url", https.url("/setup.exe")}}).dump(),
            R"({"error":"建目录失败: Not a directory","ok":false})");
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // The folder is checked before the transfer starts, so the site sees no request.
  EXPECT_TRUE(https.requests().empty());

  // A folder of this user that others may enter is made private before it is used.
  fs::remove(tmp / "Vantorel-update");
  fs::create_directory(tmp / "Vantorel-update");
  fs::permissions(tmp / "Vantorel-update", fs::perms::all);
  EXPECT_EQ(reply("download_update", {{"url", https.url("/setup.exe")}})["ok"], true);
  EXPECT_EQ(fs::status(tmp / "Vantorel-update").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(Updater, CheckedDownloadStartsTheInstallerDetachedWithTheSilentSwitch) {
  const fs::path out = env.root() / "installer-ran";
  const fs::path served = env.root() / "served-setup.exe";
  // The two seconds of delay give the check further down time to see that the command returned
  // before the installer was done.
  write_text(served, installer_script(out, 2));
  https.set_routes({{"/setup.exe", {{"status", 200}, {"body_file", served.string()}}}});
  // Letter case of the digest does not matter.
  std::string digest = *sha256_file_hex(served);
  // The cast to `unsigned char` is needed because `toupper` is undefined for negative values.
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  version_file({{"version", "2.0.1"}, {"sha256", digest}, {"exe", https.url("/setup.exe")}});

  // This check also stores the digest that the run command compares with later, so it cannot be
  // left out.
  json check = reply("check_update");
  ASSERT_EQ(check["has_new"], true);
  json download = reply("download_update", {{"url", check["exe_url"]}});
  ASSERT_EQ(download["ok"], true) << download.dump();

  json run = reply("run_update_installer", {{"path", download["path"]}, {"silent", true}});
  EXPECT_EQ(run.dump(), R"({"ok":true})");
  EXPECT_FALSE(fs::exists(out)) << "the command waited for the installer";
  std::istringstream lines(wait_for_file(out, 30));
  std::string count, arg, sid, pid;
  // Read in the order the script writes them: argument count, one line for each argument, session
  // id, process id. With no arguments the second line would already be the session id.
  std::getline(lines, count);
  std::getline(lines, arg);
  std::getline(lines, sid);
  std::getline(lines, pid);
  EXPECT_EQ(count, "1");
  EXPECT_EQ(arg, "/S");
  EXPECT_EQ(sid, pid) << "the installer leads a session of its own";

  // Without `silent`, or with null, it gets no argument.
  for (const json& args : {json{{"path", download["path"]}}, json{{"path", download["path"]}, {"silent", nullptr}}}) {
    // The earlier output has to go, or `wait_for_file` would return it at once and the new start
    // would not be tested.
    fs::remove(out);
    EXPECT_EQ(reply("run_update_installer", args)["ok"], true);
    std::istringstream again(wait_for_file(out, 30));
    std::getline(again, count);
    EXPECT_EQ(count, "0");
  }
}

TEST_F(Updater, AnInstallerThatFailsItsCheckIsNeverStarted) {
  const fs::path out = env.root() / "installer-ran";
  const fs::path setup = env.root() / "setup.exe";
  // No delay here, so a wrongly started installer would leave its output well within the wait at
  // the end.
  write_text(setup, installer_script(out, 0));
  const std::string refused = R"({"error":"安装包校验失败（与版本文件的 SHA-256 不一致），请重新下载","ok":false})";

  // Before any successful check there is no digest to compare with.
  EXPECT_EQ(reply("run_update_installer", {{"path", setup.string()}, {"silent", true}}).dump(), refused);

  // As long as a real SHA-256 in hex, but not the digest of this file.
  version_file({{"version", "2.0.1"}, {"sha256", std::string(64, '0')}});
  reply("check_update");
  EXPECT_EQ(reply("run_update_installer", {{"path", setup.string()}}).dump(), refused);

  // A version file without a digest must lead to a refusal, not to a start without the comparison.
  version_file({{"version", "2.0.1"}});  // a version file without a digest
  reply("check_update");
  EXPECT_EQ(reply("run_update_installer", {{"path", setup.string()}}).dump(), refused);

  EXPECT_EQ(reply("run_update_installer", {{"path", (env.root() / "missing.exe").string()}}).dump(),
            R"({"error":"安装包不存在，请重新下载","ok":false})");
  // Gives a detached installer time to show itself; looking at once would prove nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(fs::exists(out));
  // The file was written without the execute bit. It is still missing here, so the command does
  // not make a file executable before the digest matches.
  EXPECT_EQ(fs::status(setup).permissions() & fs::perms::owner_exec, fs::perms::none);
}

// Here the call itself fails with `ok` false in the result and an error text, unlike the failures
// above, which arrive inside a reply. That is why these tests use `call` and not `reply`.
TEST_F(Updater, MissingArgumentsAreRejectedByTheDispatcher) {
  Dispatcher::Result r = call("download_update");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "invalid args `url` for command `download_update`: command download_update missing required key url");
  r = call("run_update_installer", {{"silent", true}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error,
            "invalid args `path` for command `run_update_installer`: command run_update_installer missing required key path");
}

}  // namespace
}  // namespace vantorel::testing
