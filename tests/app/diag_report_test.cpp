// The diagnostics report through v2_diag_export: every line in order, the tail of crash.log, the
// account lines without any secret, and the reply's byte length.
#include <sys/stat.h>
#include <sys/utsname.h>

#include <map>

#include "account/auth_file.h"
#include "app/diag_report.h"
#include "app/machine_info.h"
#include "core/text.h"
#include "program_files_fixture.h"
#include "store/record.h"

namespace vantorel::testing {
namespace {

// 2024-02-28 17:02:03 UTC: 2024-02-29 01:02 at UTC+8, second 3723 of the day.
constexpr std::int64_t kNow = 1709139723000;

// The closing section of the report. It has no final line break, so the tests that compare up to
// the end also fix that the report stops right after the last address. Each host here comes from a
// variable that the fixture's constructor sets.
const char* kPlatformLines =
    "## 采集平台\n"
    "  doubao (豆包) https://doubao.test/chat/\n"
    "  deepseek (DeepSeek) https://deepseek.test/\n"
    "  qwen (通义千问) https://qwen.test/\n"
    "  kimi (Kimi) https://kimi.test/\n"
    "  yuanbao (腾讯元宝) https://yuanbao.test/chat\n"
    "  wenxin (文心一言) https://wenxin.test/";

// Pins what would differ between machines: the clock, the computer name, the platform hosts and
// the device id. Each test then adds files to the temporary folders and asks for a new report.
class DiagReportTest : public ProgramFilesTest {
 protected:
  DiagReportTest() {
    // The base constructor has already frozen the clock at another moment, so this call has to
    // come after it, as it does here.
    set_clock(kNow);
    env.set("COMPUTERNAME", "测试机-01");
    for (const char* id : {"doubao", "deepseek", "qwen", "kimi", "yuanbao", "wenxin"}) {
      std::string name = std::string("VANTOREL_HOST_") + id;
      // The cast to unsigned char is needed because std::toupper is undefined for negative values.
      // For "doubao" the variable becomes VANTOREL_HOST_DOUBAO; the prefix is in capitals already.
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      env.set(name, std::string(id) + ".test");
    }
    // Exactly 16 bytes without a line break, which is where the listed size of 16 in the data
    // folder section comes from.
    write_text(env.data_dir() / "device_id.txt", "0123456789ABCDEF");
  }

  // Runs the command anew on each call, so a test can change a file and see the effect in the next
  // report.
  std::string report() {
    Json r = value("v2_diag_export");
    EXPECT_EQ(r["ok"], true);
    return r["text"].get<std::string>();
  }
  // The lines of the report from the line equal to `first` up to the next empty line.
  std::vector<std::string> section(const std::string& first) {
    std::string text = report();
    std::vector<std::string> out;
    bool in = false;
    // The heading itself is kept as element 0, so the content starts at index 1. A heading that is
    // not found gives an empty vector. An empty line inside a section also ends it, which is why
    // the crash log cases search the whole text instead.
    for (std::string_view line : text_lines(text)) {
      if (line == first) in = true;
      if (!in) continue;
      if (line.empty()) break;
      out.emplace_back(line);
    }
    return out;
  }
  // Reads the file, not the report. On a fresh folder it can be called only after report(), which
  // creates projects.json.
  std::string current_project() {
    return Json::parse(read_text(env.data_dir() / "projects.json"))["current_id"].get<std::string>();
  }
};

TEST_F(DiagReportTest, AFreshInstallationReportsEveryLineInOrder) {
  std::string text = report();
  // Built after the report has run, since current_project() needs the file the report made. The
  // folder section still lists device_id.txt alone: the entries are collected before the account
  // lines create projects.json.
  std::string expected =
      "# Vantorel · 诊断信息\n"
      "生成时间: 2024-02-29 01:02 (3723)\n"
      "\n"
      "## 版本\n"
      "客户端: 2.0.0\n"
      "标识: vantorel-desktop\n"
      "\n"
      "## 本机\n"
      "设备 ID: 0123456789ABCDEF\n"
      "计算机名: 测试机-01\n"
      "系统: " + system_description() + "\n"
      "架构: " + machine_architecture() + "\n"
      "\n"
      "## 数据目录\n"
      "路径: " + env.data_dir().string() + "\n"
      "  device_id.txt (16 字节)\n"
      "\n"
      "## 账号\n"
      "登录态: 未登录\n"
      "token 长度: 0\n"
      "当前项目: " + current_project() + "\n"
      "上传进度: 已传 0 / 共 0（待传 0）\n"
      "\n"
      "## 设置\n"
      "\n" + kPlatformLines;
  // Comparing the whole text also shows what is left out: without settings.json the settings
  // heading stands alone, and without crash.log there is no crash heading at all.
  EXPECT_EQ(text, expected);
  EXPECT_FALSE(current_project().empty()) << "the report makes the default project";
}

TEST_F(DiagReportTest, TheMachineLinesSayWhatTheMachineIs) {
  struct utsname uts {};
  ASSERT_EQ(::uname(&uts), 0);
  std::string system = system_description();
  // With start position 0, rfind can match only at the very beginning, so this is a prefix test.
  EXPECT_EQ(system.rfind("linux · ", 0), 0u) << system;
  EXPECT_NE(system.find(std::string(" · 内核 ") + uts.release), std::string::npos) << system;
  auto distribution = distribution_from_os_release(read_text("/etc/os-release"));
  // The test machine needs an /etc/os-release that names its distribution. The assertion also
  // guards the dereference below.
  ASSERT_TRUE(distribution);
  EXPECT_NE(system.find(*distribution), std::string::npos) << system;
  EXPECT_EQ(machine_architecture(), uts.machine);

  // The order of preference: PRETTY_NAME wins even when NAME comes first, then NAME and VERSION
  // joined by a space, then NAME alone, else nothing. Single and double quotes are removed, and
  // backslash escapes inside double quotes are resolved.
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::string> distribution;
  } cases[] = {
      {"pretty name", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"name and version", "NAME=Fedora\nVERSION='39 (Workstation)'\n", "Fedora 39 (Workstation)"},
      {"name alone", "# comment\nNAME=Arch\n", "Arch"},
      {"escapes", R"(PRETTY_NAME="A \"quoted\" \\ name")", R"(A "quoted" \ name)"},
      {"nothing", "ID=x\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(distribution_from_os_release(c.text), c.distribution);
  }
}

TEST_F(DiagReportTest, DataFolderEntriesWithTheirOwnSizes) {
  write_text(env.data_dir() / "a.txt", "12345");
  std::filesystem::create_directories(env.data_dir() / "backups");
  // The link must be listed with its own size, which is the length of its target path:
  // "/etc/os-release" has 15 bytes. Following the link would give the size of the target file
  // instead.
  std::filesystem::create_symlink("/etc/os-release", env.data_dir() / "link");
  write_text(env.data_dir() / "名字.bin", std::string(3000, 'x'));

  auto lines = section("## 数据目录");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[1], "路径: " + env.data_dir().string());
  // A map, because the order in which a folder yields its entries is not part of what is checked.
  std::map<std::string, std::string> listed;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    // Splits at the last " (" so that a name containing one would stay whole. For "  a.txt (5 字节)"
    // the split is at 7, and substr(2, 5) drops the two leading spaces and gives "a.txt".
    auto open = lines[i].rfind(" (");
    listed[lines[i].substr(2, open - 2)] = lines[i].substr(open);
  }
  // The size of a folder depends on the file system, so it is asked for here and not written as a
  // number.
  auto size_of = [](const std::filesystem::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return " (" + std::to_string(st.st_size) + " 字节)";
  };
  EXPECT_EQ(listed, (std::map<std::string, std::string>{
                        {"a.txt", " (5 字节)"},
                        {"backups", size_of(env.data_dir() / "backups")},
                        {"device_id.txt", " (16 字节)"},
                        {"link", " (15 字节)"},
                        {"名字.bin", " (3000 字节)"},
                    }));
}

TEST_F(DiagReportTest, AMissingDataFolderGivesThePathAndNoEntries) {
  // APPDATA below a plain file: no folder can be made there.
  write_text(env.root() / "plain", "x");
  // This moves the data folder away from the one the constructor filled. The report must still
  // succeed and name the path, although nothing can exist there.
  env.set("APPDATA", (env.root() / "plain").string());
  auto lines = section("## 数据目录");
  EXPECT_EQ(lines, (std::vector<std::string>{"## 数据目录", "路径: " + (env.root() / "plain/Vantorel/lxr").string()}));
}

TEST_F(DiagReportTest, AccountLinesTellTheStateButNoSecret) {
  EXPECT_EQ(section("## 账号")[1], "登录态: 未登录");

  // The two Chinese characters take three bytes each, so the token has 41 bytes but only 37
  // characters. The expected length is token.size(), so a count of characters would fail.
  const std::string token = "eyJhbGciOiJIUzI1NiJ9.access-令牌-secret";
  const std::string refresh = "refresh-secret-4f9a";
  // Here the tokens stand in the file as plain text. The times are in seconds: saved_at is kNow /
  // 1000, and expires_at lies 3300 s, or 55 minutes, after it.
  write_text(env.product_dir() / "auth.json",
             Json{{"email", "user@example.test"}, {"expires_at", 1709143023}, {"refresh_token", refresh},
                  {"saved_at", 1709139723}, {"token", token}}
                 .dump(2));
  std::string text = report();
  EXPECT_NE(text.find("登录态: 已登录\ntoken 长度: " + std::to_string(token.size()) + "\n"), std::string::npos) << text;
  EXPECT_EQ(text.find(token), std::string::npos);
  // Both tokens contain this word, so a report that showed only the end of the access token or the
  // start of the refresh token is caught as well.
  EXPECT_EQ(text.find("secret"), std::string::npos) << "no part of a secret";
  EXPECT_EQ(text.find(refresh), std::string::npos);

  // Saved by the program itself: the tokens are sealed in the file; the report gives the length of
  // the real token and no part of either form.
  ASSERT_EQ(write_auth_file(token, "user@example.test", refresh), std::nullopt);
  std::string file = read_text(env.product_dir() / "auth.json");
  // If the file still held the plain token, the sealed-form checks below would prove nothing.
  ASSERT_EQ(file.find(token), std::string::npos);
  text = report();
  EXPECT_NE(text.find("登录态: 已登录\ntoken 长度: " + std::to_string(token.size()) + "\n"), std::string::npos) << text;
  for (const char* key : {"token", "refresh_token"}) {
    std::string sealed = Json::parse(file)[key].get<std::string>();
    // Looking for the second half catches a report that prints only the tail of the sealed value,
    // which a search for the whole value would miss.
    EXPECT_EQ(text.find(sealed.substr(sealed.size() / 2)), std::string::npos) << key;
  }

  // A token that is present but empty counts as not logged in.
  write_text(env.product_dir() / "auth.json", R"({"token":""})");
  EXPECT_EQ(section("## 账号")[1], "登录态: 未登录");
}

TEST_F(DiagReportTest, CurrentProjectAndUploadProgress) {
  write_text(env.data_dir() / "projects.json", R"({"projects":[{"id":"p1","name":"甲"}],"current_id":"p1"})");
  std::string history;
  auto add = [&](const char* id, const char* project, bool uploaded) {
    store::Record r;
    r.id = id;
    r.project_id = project;
    r.question = "q";
    r.platform = "doubao";
    r.captured_at = kNow;
    r.uploaded = uploaded;
    history += store::record_to_json(r) + "\n";
  };
  // For p1 that makes three records, one of them uploaded, so two are waiting. r4 belongs to p2
  // and must not be counted until the current project is empty; then the totals are 2 of 4.
  add("r1", "p1", true);
  add("r2", "p1", false);
  add("r3", "p1", false);
  add("r4", "p2", true);
  write_text(env.data_dir() / "history.jsonl", history);
  EXPECT_EQ(section("## 账号"), (std::vector<std::string>{"## 账号", "登录态: 未登录", "token 长度: 0", "当前项目: p1",
                                                         "上传进度: 已传 1 / 共 3（待传 2）"}));

  write_text(env.data_dir() / "projects.json", R"({"projects":[{"id":"p1","name":"甲"}],"current_id":""})");
  auto lines = section("## 账号");
  EXPECT_EQ(lines[3], "当前项目: (未选择)");
  EXPECT_EQ(lines[4], "上传进度: 已传 2 / 共 4（待传 2）") << "no current project counts every record";
}

TEST_F(DiagReportTest, SettingsTextIsCopiedUnchanged) {
  const std::string settings = "{\n  \"migrated_v2\": true,\n  \"theme\": \"深色\"\n}";
  // The file has no final line break; the report adds one and then the empty line before the next
  // heading.
  write_text(env.product_dir() / "settings.json", settings);
  std::string text = report();
  EXPECT_NE(text.find("\n## 设置\n" + settings + "\n\n## 采集平台\n"), std::string::npos) << text;

  write_text(env.product_dir() / "settings.json", "{\"theme\":\"\xff\"}");
  EXPECT_NE(report().find("\n## 设置\n\n## 采集平台\n"), std::string::npos) << "an unreadable file gives no line";
}

TEST_F(DiagReportTest, CrashLogTailNewestFirst) {
  auto numbered = [](int from, int to, const char* ending) {
    std::string out;
    for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + ending;
    return out;
  };
  // At most ten lines are shown, so fifteen lines give 15 down to 6. The final line break does not
  // start another line: "a\n\n\nb\n" has four lines, which reversed are b, two empty ones and a.
  struct Case {
    const char* name;
    std::string log;
    std::vector<std::string> section;  // empty: no section
  } cases[] = {
      {"fifteen lines", numbered(1, 15, "\n"),
       {"## 异常退出记录", "line 15", "line 14", "line 13", "line 12", "line 11", "line 10", "line 9", "line 8", "line 7",
        "line 6"}},
      {"CR LF endings, no final break", numbered(1, 2, "\r\n") + "line 3", {"## 异常退出记录", "line 3", "line 2", "line 1"}},
      {"empty lines count", "a\n\n\nb\n", {"## 异常退出记录", "b", "", "", "a"}},
      {"white space only", " \n\t\n", {}},
      {"empty", "", {}},
      {"not UTF-8", "line \xff\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(env.data_dir() / "crash.log", c.log);
    std::string text = report();
    std::size_t at = text.find("## 异常退出记录\n");
    // Without a heading the position is npos, and substr would throw on it, so these cases end
    // here after checking that the platform section still follows an empty line.
    if (c.section.empty()) {
      EXPECT_EQ(at, std::string::npos) << text;
      EXPECT_NE(text.find("\n\n## 采集平台\n"), std::string::npos);
      continue;
    }
    std::string expected;
    for (const auto& line : c.section) expected += line + "\n";
    // Comparing to the end of the text also fixes the place of the section: directly before the
    // platforms.
    EXPECT_EQ(text.substr(at, text.size() - at), expected + "\n" + kPlatformLines);
  }
}

TEST_F(DiagReportTest, ALongCrashLogGivesItsLastTenLines) {
  std::string log;
  // About 1.4 MB of mostly three-byte characters, so reading only the end of the file must not
  // leave a broken character or a partial line in the result.
  for (int i = 1; i <= 20000; ++i) log += "[2024-01-01] 上次未正常退出（最后心跳 " + std::to_string(i) + " 分钟前）\n";
  write_text(env.data_dir() / "crash.log", log);
  auto lines = section("## 异常退出记录");
  // The heading and ten lines, from minute 20000 down to 19991.
  ASSERT_EQ(lines.size(), 11u);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(lines[1 + i], "[2024-01-01] 上次未正常退出（最后心跳 " + std::to_string(20000 - i) + " 分钟前）");
}

TEST_F(DiagReportTest, LenCountsBytes) {
  auto r = app.dispatcher().call("v2_diag_export");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.reply_json.rfind(R"({"len":)", 0), 0u) << "keys in the order len, ok, text";
  Json v = r.value();
  std::string text = v["text"];
  EXPECT_EQ(v["len"], text.size());
  // Proves that the text has multi-byte characters; otherwise the comparison above could not tell
  // a count of bytes from a count of characters.
  EXPECT_GT(text.size(), utf8_count(text));
  EXPECT_NE(r.reply_json.find(R"(,"ok":true,"text":")"), std::string::npos);
}

}  // namespace
}  // namespace vantorel::testing
