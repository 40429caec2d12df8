/*
 * Runs the f4_wp_* commands through the app's dispatcher against a local fake site and compares
 * their exact JSON replies. A typical test sets a route, calls a command with reply(), then reads
 * site.requests() to see what really went over the wire. The fixture gives the commands a
 * temporary directory of their own, so a test can also tell whether a body file was left behind.
 * The later tests look at what can be seen from outside: the file made for the body, curl's
 * configuration and command line, and the stored passwords.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "account/wordpress_commands.h"
#include "core/clock.h"
#include "fake_site.h"
#include "platform/app_context.h"
#include "platform/fake_shell.h"
#include "support/temp_env.h"

namespace fs = std::filesystem;

namespace vantorel::testing {
namespace {

using nlohmann::json;

constexpr const char* kMePath = "/wp-json/wp/v2/users/me";
constexpr const char* kPostsPath = "/wp-json/wp/v2/posts";
// The connection test answers 401 and 403 with this text and 404 with the next one. Publishing
// gives the same statuses the general "HTTP <status>: " form.
constexpr const char* kAuthFailed = "认证失败。请确认用的是「应用程序密码」而不是登录密码";
constexpr const char* kNoRestApi = "找不到 /wp-json/。可能站点关闭了 REST API，或不是 WordPress";

// Callers pass one whole UTF-8 character, so times counts characters and not bytes. A count of
// zero or less gives an empty string.
std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The user name and password of a request's HTTP Basic header.
std::string basic_credentials(const LoggedRequest& r) {
  const std::string header = r.headers.value("authorization", "");
  // The 6 is the length of "Basic ". Any other header comes back inside a message instead of
  // failing here, so the caller's EXPECT_EQ shows what was received.
  return header.rfind("Basic ", 0) == 0 ? base64_decode(header.substr(6)) : "<no basic header: " + header + ">";
}

// Members are built in the order they are declared: tmp and site take their paths from env, and
// app holds on to shell, so env must stay first and shell before app.
class WordPress : public ::testing::Test {
 protected:
  WordPress() {
    // The directory must exist before a command writes its body there, and before tmp_is_empty()
    // looks into it.
    fs::create_directories(tmp);
    env.set("TMPDIR", tmp.string());
    register_wordpress_commands(app);
  }
  json login(const std::string& site_url) const { return {{"site", site_url}, {"user", "editor"}, {"pass", "abcd efgh"}}; }
  // No status is set, so these arguments also exercise the default "draft". The quotes and the
  // line feed in the content need JSON escaping.
  json post(const std::string& site_url) const {
    json a = login(site_url);
    a["title"] = "标题";
    a["content"] = "正文 \"引号\"\n第二行";
    return a;
  }
  // r.ok tells whether the dispatcher could run the command. A refusal by the site is still a
  // successful call, whose JSON holds "ok": false. When the call itself fails, the failure is
  // recorded and JSON null is returned, so the test goes on without parsing a missing reply.
  json reply(const std::string& name, const json& args) {
    Dispatcher::Result r = app.dispatcher().call(name, args.dump());
    EXPECT_TRUE(r.ok) << r.error;
    return json::parse(r.ok ? r.reply_json : "null");
  }
  bool tmp_is_empty() const { return fs::is_empty(tmp); }

  TempEnv env;
  fs::path tmp = env.root() / "tmp";
  FakeSite site{env.root() / "site", FakeSite::Scheme::http};
  platform::FakeShell shell;
  App app{shell};
};

TEST_F(WordPress, TestRepliesForEveryStatusOfTheSite) {
  const std::string long_body = repeat("错", 500);
  struct Row {
    int status;
    std::string body;
    json expected;
  };
  // Only 200 counts as success here; even 201 is an error. A 200 whose body is not JSON, or whose
  // name is not a string, still succeeds with an empty user. The excerpt is cut at 120 characters,
  // not bytes: "a" plus 130 emoji is 131 characters, of which "a" and 119 emoji remain.
  const Row rows[] = {
      {200, R"({"id":1,"name":"张三"})", {{"ok", true}, {"user", "张三"}}},
      {200, "<html>not json</html>", {{"ok", true}, {"user", ""}}},
      {200, R"({"name":5})", {{"ok", true}, {"user", ""}}},
      {401, "{}", {{"code", 401}, {"error", kAuthFailed}, {"ok", false}}},
      {403, "{}", {{"code", 403}, {"error", kAuthFailed}, {"ok", false}}},
      {404, "nope", {{"code", 404}, {"error", kNoRestApi}, {"ok", false}}},
      {500, long_body, {{"code", 500}, {"error", "HTTP 500: " + repeat("错", 120)}, {"ok", false}}},
      {502, "a" + repeat("😀", 130), {{"code", 502}, {"error", "HTTP 502: a" + repeat("😀", 119)}, {"ok", false}}},
      {201, "short", {{"code", 201}, {"error", "HTTP 201: short"}, {"ok", false}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    site.route(kMePath, row.status, row.body);
    // Comparing dumps works because the JSON library sorts object keys, so the order in which a
    // row lists them does not matter.
    EXPECT_EQ(reply("f4_wp_test", login(site.url("///"))).dump(), row.expected.dump());
  }
  auto requests = site.requests();
  // One request per row, in row order, so requests[0] belongs to the first row.
  ASSERT_EQ(requests.size(), std::size(rows));
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, kMePath) << "the trailing slashes of the site are dropped";
  EXPECT_EQ(requests[0].headers["accept"], "application/json");
  EXPECT_EQ(basic_credentials(requests[0]), "editor:abcd efgh");
}

TEST_F(WordPress, OnlyHttpSitesAreAsked) {
  const char* scheme_error = "站点地址要以 http/https 开头";
  for (const std::string& bad : std::vector<std::string>{"", "///", "ftp://127.0.0.1/", "file:///etc/passwd", "httpx://127.0.0.1",
                                 "HTTP://127.0.0.1", "-K/etc/passwd", "http:/127.0.0.1"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(reply("f4_wp_test", login(bad)).dump(), json({{"error", scheme_error}, {"ok", false}}).dump());
    json publish = reply("f4_wp_publish", post(bad));
    // Publishing has a separate message for an address that is empty or only slashes, while the
    // connection test reports the scheme for those too.
    EXPECT_EQ(publish["error"], bad.find_first_not_of('/') == std::string::npos ? "站点地址为空" : scheme_error);
  }
  EXPECT_TRUE(site.requests().empty());
  EXPECT_TRUE(tmp_is_empty());

  // Nothing listens on this port, so there is no HTTP status to report: the code is 0 and the
  // excerpt is empty.
  const std::string nobody = "http://127.0.0.1:" + std::to_string(unused_port());
  EXPECT_EQ(reply("f4_wp_test", login(nobody)).dump(), R"({"code":0,"error":"HTTP 0: ","ok":false})");
}

TEST_F(WordPress, PublishSendsTheBodyBytesAndRepliesWithThePost) {
  site.route(kPostsPath, 201, R"({"id":42,"link":"https://blog.example/?p=42","status":"draft"})");
  EXPECT_EQ(reply("f4_wp_publish", post(site.url("/"))).dump(),
            R"({"id":42,"link":"https://blog.example/?p=42","ok":true,"status":"draft"})");
  auto requests = site.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, kPostsPath);
  EXPECT_EQ(requests[0].body, R"({"content":"正文 \"引号\"\n第二行","status":"draft","title":"标题"})");
  EXPECT_EQ(requests[0].headers["content-type"], "application/json");
  EXPECT_EQ(requests[0].headers["accept"], "application/json");
  EXPECT_EQ(basic_credentials(requests[0]), "editor:abcd efgh");
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(WordPress, PublishSendsTheGivenStatusUnchanged) {
  // The site's answer has no status, so the one in the reply can only come from the arguments.
  site.route(kPostsPath, 200, R"({"id":1})");
  // Null counts as not given and becomes "draft", but an empty string is a given value and is sent
  // as it is.
  const std::pair<json, std::string> rows[] = {{nullptr, "draft"}, {"", ""}, {"publish", "publish"}, {"私有", "私有"}};
  for (const auto& [given, sent] : rows) {
    json args = post(site.url());
    args["status"] = given;
    EXPECT_EQ(reply("f4_wp_publish", args)["status"], sent);
    // Requests pile up over the rows, so the last one belongs to this row.
    EXPECT_EQ(json::parse(site.requests().back().body)["status"], sent);
  }
}

TEST_F(WordPress, PublishReadsTheReplyLeniently) {
  struct Row {
    int status;
    std::string body;
    json id;
    std::string link;
  };
  // An id must be a JSON integer that fits 64 signed bits: the largest such value and -3 pass,
  // while 18446744073709551615, 1.5 and "7" become 0. A link that is not a string becomes empty.
  // None of this turns a published post into a failure.
  const Row rows[] = {
      {200, "not json", 0, ""},
      {200, R"({"id":"7","link":5})", 0, ""},
      {200, R"({"id":18446744073709551615})", 0, ""},
      {200, R"({"id":9223372036854775807})", 9223372036854775807LL, ""},
      {200, R"({"id":-3,"link":"l"})", -3, "l"},
      {201, R"({"id":1.5})", 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    site.route(kPostsPath, row.status, row.body);
    json r = reply("f4_wp_publish", post(site.url()));
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["id"], row.id);
    EXPECT_EQ(r["link"], row.link);
  }
}

TEST_F(WordPress, PublishFailuresCarryTheStatusAndA200CharacterExcerpt) {
  for (int status : {400, 401, 403, 404, 500}) {
    site.route(kPostsPath, status, repeat("错", 500));
    EXPECT_EQ(reply("f4_wp_publish", post(site.url())).dump(),
              json({{"code", status}, {"error", "HTTP " + std::to_string(status) + ": " + repeat("错", 200)}, {"ok", false}}).dump());
  }
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(WordPress, NoBodyFileIsLeftWhateverTheOutcome) {
  const std::string nobody = "http://127.0.0.1:" + std::to_string(unused_port());
  EXPECT_EQ(reply("f4_wp_publish", post(nobody)).dump(), R"({"code":0,"error":"HTTP 0: ","ok":false})");
  EXPECT_TRUE(tmp_is_empty());

  // With PATH naming a missing directory, curl cannot be started. That error has no "code", unlike
  // the one above, where curl ran but could not connect.
  env.set("PATH", (env.root() / "no-programs").string());
  EXPECT_EQ(reply("f4_wp_publish", post(site.url())).dump(),
            R"({"error":"调用 curl 失败: No such file or directory","ok":false})");
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(WordPress, TheBodyFileIsMadeExclusivelyNeverThroughAPlantedFile) {
  // The source counts in units of 100 ns from the file-time epoch, hence the factor 10000 on
  // milliseconds. Fixing it makes the body file's name known in advance: lxr_wp_ plus the Unix
  // time in milliseconds.
  set_time_source([] { return 1700000000123LL * 10000 + kFileTimeOfUnixEpoch; });
  const fs::path name = tmp / "lxr_wp_1700000000123.json";
  const fs::path victim = env.root() / "victim";
  write_text(victim, "keep");
  // Exclusive creation fails on an existing name even when it is a symbolic link, so the write
  // cannot reach the file behind it.
  fs::create_symlink(victim, name);
  json r = reply("f4_wp_publish", post(site.url()));
  set_time_source(nullptr);
  EXPECT_EQ(r.dump(), R"({"error":"写临时文件失败: File exists","ok":false})");
  EXPECT_EQ(read_text(victim), "keep");
  EXPECT_TRUE(fs::is_symlink(name)) << "a file the command did not make is not removed";
  EXPECT_TRUE(site.requests().empty());
}

TEST_F(WordPress, ConfigurationCharactersInTheCredentialsStayInsideTheValue) {
  site.route(kMePath, 200, R"({"name":"x"})");
  std::string controls;
  // Zero is left out because a NUL is refused outright, as the end of this test checks.
  for (int c = 1; c < 32; ++c) controls += static_cast<char>(c);
  controls += '\x7f';
  // This address is on the fake site itself, so a request to it would show up in site.requests().
  const std::string evil = "http://127.0.0.1:" + std::to_string(site.port()) + "/evil";
  // The first row tries to close the quoted value and add url and output settings of its own. The
  // others mix quotes, backslashes, control characters and line breaks. Each must reach the site
  // byte for byte in the Basic header.
  const std::pair<std::string, std::string> rows[] = {
      {"editor", "pw\"\nurl = \"" + evil + "\"\noutput = \"" + (env.root() / "written").string() + "\""},
      {"ed\"itor", "back\\slash\\\"quote\\"},
      {"用户", "a b\tc" + controls + "end"},
      {"user", "pw\r\n-K /etc/passwd\n"},
  };
  for (const auto& [user, pass] : rows) {
    SCOPED_TRACE(pass);
    json args = {{"site", site.url()}, {"user", user}, {"pass", pass}};
    EXPECT_EQ(reply("f4_wp_test", args)["ok"], true);
    auto last = site.requests().back();
    EXPECT_EQ(last.target, kMePath);
    EXPECT_EQ(basic_credentials(last), user + ":" + pass);
  }
  EXPECT_EQ(site.requests().size(), std::size(rows)) << "a value made curl ask another address";
  EXPECT_FALSE(fs::exists(env.root() / "written"));

  // A NUL byte cannot be carried by curl's configuration: nothing is sent.
  json args = {{"site", site.url()}, {"user", "editor"}, {"pass", std::string("a\0b", 3)}};
  EXPECT_EQ(reply("f4_wp_test", args)["ok"], false);
  EXPECT_EQ(site.requests().size(), std::size(rows));
}

// The command lines of the running curl processes started by this test process.
std::vector<std::string> curl_children_command_lines() {
  std::vector<std::string> found;
  const std::string me = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string stat = read_text(entry.path() / "stat");
    // A stat line reads like "4242 (curl) S 4000 ...". The name may itself contain parentheses, so
    // the last one is sought; skipping it and a blank leaves the state and the parent's id.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(curl)") == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid != me) continue;
    std::string cmdline = read_text(entry.path() / "cmdline");
    // The kernel separates the arguments with NUL bytes; blanks make the line readable in failure
    // messages.
    for (char& c : cmdline)
      if (c == '\0') c = ' ';
    found.push_back(cmdline);
  }
  return found;
}

TEST_F(WordPress, TheCredentialsNeverAppearOnCurlsCommandLine) {
  // The delay keeps curl waiting for its answer, long enough for the polling below to find it.
  site.set_routes({{kMePath, {{"status", 200}, {"body", "{}"}, {"delay", 1.5}}},
                   {kPostsPath, {{"status", 201}, {"body", "{}"}, {"delay", 1.5}}}});
  for (const char* command : {"f4_wp_test", "f4_wp_publish"}) {
    SCOPED_TRACE(command);
    json args = post(site.url());
    args["user"] = "secret-user-name";
    args["pass"] = "SeCrEt pass word";
    std::atomic<bool> done = false;
    std::thread call([&] {
      reply(command, args);
      done = true;
    });
    std::vector<std::string> seen;
    // The loop also ends when the command finishes, so a curl that was missed fails the assertion
    // below instead of looping forever.
    while (!done && seen.empty()) {
      seen = curl_children_command_lines();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The join must come before the ASSERT: that returns from the test on failure, and destroying
    // a thread that is still joinable ends the process.
    call.join();
    ASSERT_FALSE(seen.empty()) << "curl was not seen running";
    for (const std::string& line : seen) {
      // Finding --url proves that a real command line was read; on an empty one the two checks
      // below would pass without meaning.
      EXPECT_NE(line.find("--url"), std::string::npos) << line;
      EXPECT_EQ(line.find("secret-user-name"), std::string::npos) << line;
      EXPECT_EQ(line.find("SeCrEt"), std::string::npos) << line;
    }
  }
}


TEST_F(WordPress, TheApplicationPasswordIsKeptSealedPerSiteAndUser) {
  auto save = [&](const std::string& s, const std::string& u, const std::string& p) {
    Dispatcher::Result r = app.dispatcher().call("f4_wp_save_pass", json{{"site", s}, {"user", u}, {"pass", p}}.dump());
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.reply_json, "null");
  };
  auto load = [&](const std::string& s, const std::string& u) {
    return reply("f4_wp_load_pass", {{"site", s}, {"user", u}});
  };
  EXPECT_EQ(load("https://blog.example", "editor"), "");

  save("https://blog.example", "editor", "abcd EFGH ijkl MNOP");
  save("https://blog.example", "other", "second-secret");
  // Saving again for the same site and user replaces the entry, so the file holds two entries, not
  // three.
  save("https://blog.example", "editor", "replaced SECRET pass");
  EXPECT_EQ(load("https://blog.example", "editor"), "replaced SECRET pass");
  EXPECT_EQ(load("https://blog.example", "other"), "second-secret");
  EXPECT_EQ(load("https://blog.example/", "editor"), "") << "entries are named by the exact address";

  const fs::path file = env.product_dir() / "wp_credentials.json";
  const std::string stored = read_text(file);
  EXPECT_EQ(stored.find("SECRET"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("second-secret"), std::string::npos);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // An altered sealed value opens as nothing; an empty password removes the entry.
  json entries = json::parse(stored);
  // The new start is nine characters, as many as substr(9) drops, so the length of the value stays
  // the same.
  for (json& e : entries)
    if (e["user"] == "other") e["pass"] = "vtl1:AAAA" + e["pass"].get<std::string>().substr(9);
  write_text(file, entries.dump());
  EXPECT_EQ(load("https://blog.example", "other"), "");
  save("https://blog.example", "editor", "");
  EXPECT_EQ(load("https://blog.example", "editor"), "");
  // The altered entry for "other" is still there: failing to open a value does not delete it.
  EXPECT_EQ(json::parse(read_text(file)).size(), 1u);
}


TEST_F(WordPress, HttpsSitesWorkWithTheSameCredentials) {
  // A second site with its own directory, since the fixture's one speaks plain http.
  FakeSite secure{env.root() / "secure", FakeSite::Scheme::https};
  secure.route(kMePath, 200, R"({"name":"安全"})");
  secure.route(kPostsPath, 201, R"({"id":7,"link":"https://secure/?p=7"})");
  EXPECT_EQ(reply("f4_wp_test", login(secure.url("/"))).dump(), R"({"ok":true,"user":"安全"})");
  EXPECT_EQ(reply("f4_wp_publish", post(secure.url())).dump(),
            R"({"id":7,"link":"https://secure/?p=7","ok":true,"status":"draft"})");
  for (const LoggedRequest& r : secure.requests()) EXPECT_EQ(basic_credentials(r), "editor:abcd efgh");
  EXPECT_EQ(secure.requests().size(), 2u);
  EXPECT_TRUE(tmp_is_empty());
}

}  // namespace
}  // namespace vantorel::testing
