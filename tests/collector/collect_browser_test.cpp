// The executor and the collection commands against a real headless Chromium on six fake chat
// platforms served over HTTPS on loopback. One browser serves the binary (reused through the
// DevTools port setting, as a browser the user left open would be); the login test starts its own.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "cdp/http_local.h"
#include "collector/collect_commands.h"
#include "collector/collector_commands.h"
#include "collector/executor.h"
#include "core/step_timing.h"
#include "device/device_info.h"
#include "job_engine/engine_state.h"
#include "job_engine/job_commands.h"
#include "notify_center/notify_fixture.h"
#include "platform/app_context.h"
#include "platform/fake_shell.h"
#include "platform/process.h"
#include "store/store_commands.h"
#include "support/fixture_site.h"
#include "support/temp_env.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace vantorel::collector {
namespace {

using testing::FixtureSite;

// Checks the condition first and the deadline after it, so the condition runs at least once even
// with a zero limit. Between tries it sleeps 50 ms. The time spent inside the condition is not cut
// short, so a slow check can carry the wait past the limit.
template <class Condition>
bool wait_for(Condition condition, std::chrono::milliseconds limit = 20s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Starts a headless Chromium that trusts the fixture certificate on a free DevTools port.
pid_t start_browser(const fs::path& root, std::uint16_t port) {
  std::vector<std::string> args = {"--remote-debugging-port=" + std::to_string(port),
                                   "--user-data-dir=" + (root / "profile").string(), "--no-sandbox"};
  // The switches are one string split at white space, so a single switch cannot contain a blank.
  std::istringstream quiet(testing::kTestBrowserSwitches);
  for (std::string s; quiet >> s;) args.push_back(s);
  args.push_back("about:blank");
  // HOME must be changed before the spawn, because the child takes its environment from this
  // process at that moment.
  testing::ScopedEnv home("HOME", (root / "home").string());
  std::string error;
  auto chromium = platform::find_on_path("chromium");
  if (!chromium) return -1;
  auto pid = platform::spawn_process(*chromium, args, &error);
  if (!pid) return -1;
  // The result of the wait is dropped on purpose of the return value: a browser that stays silent
  // for 30 s still has its pid returned, so that the caller can end it. The caller therefore has
  // to check the port itself, as SetUp does.
  wait_for([&] { return cdp::devtools_liveness(port, 1s) == cdp::Liveness::alive; }, 30s);
  return *pid;
}

// GoogleTest runs SetUp before the first test and TearDown after the last. A fatal failure in
// SetUp keeps the tests from running, but TearDown still follows, so it must cope with a browser
// that did not start.
class SharedBrowser : public ::testing::Environment {
 public:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, which is why the template is a string that
    // can be modified and becomes the root afterwards.
    std::string tmpl = (fs::temp_directory_path() / "vantorel-collect-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    port = testing::free_port();
    pid = start_browser(root, port);
    ASSERT_GT(pid, 0) << "chromium did not start";
    ASSERT_EQ(cdp::devtools_liveness(port, 2s), cdp::Liveness::alive);
  }
  void TearDown() override {
    // The browser has to be gone before its profile is deleted, or it could write new files into
    // the folder during the removal. A pid of -1 means that none was started.
    if (pid > 0) platform::terminate_and_reap(pid, 5s);
    // With an error code, remove_all reports a failure instead of throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
  std::uint16_t port = 0;
  pid_t pid = -1;
};

// This initialiser runs before main, in time for the environment to be registered. GoogleTest owns
// the object from then on and deletes it, so nothing here may do so.
SharedBrowser* browser = static_cast<SharedBrowser*>(::testing::AddGlobalTestEnvironment(new SharedBrowser));

const fs::path kFixtures = VANTOREL_COLLECTOR_FIXTURES;

// Gives a test its own environment, clock, fixture sites and App, while the browser is shared by
// way of its port. Its tabs and profile thus outlive a single test, and a test that needs another
// browser must set another port.
class Collect : public ::testing::Test {
 protected:
  Collect() {
    // The hour and minute end up in the id of a manual ask, here "manual-09:05", and through it in
    // the screenshot's file name.
    clock.at(9, 5);
    env.set("VANTOREL_DEVTOOLS_PORT", std::to_string(browser->port));
    // These short waits keep the tests quick. The self-check test relies on the 1200 ms as its
    // least elapsed time, and the real-timing test removes all three values again.
    env.set("VANTOREL_COLLECT_NAV_WAIT_MS", "1200");
    env.set("VANTOREL_COLLECT_PAUSE_MS", "100");
    env.set("VANTOREL_COLLECT_POLL_MS", "400");
    register_store_commands(app);
    register_collector_commands(app);
    register_collect_commands(app);
  }

  // A failed call is recorded without ending the test, and the caller goes on with a null value. A
  // collection that fails is still a successful call, with the failure in the reply's status and
  // error. Tests that expect the command itself to fail use the dispatcher directly.
  Json call(const std::string& name, const Json& args) {
    auto r = app.dispatcher().call(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.error;
    return r.ok ? r.value() : Json();
  }
  Json ask(const std::string& platform, const std::string& question) {
    return call("collect_ask", Json{{"platform", platform}, {"question", question}});
  }
  // What the page posted when Enter arrived: {"el": tag name, "value": the input's text}.
  Json posted(const std::string& platform) {
    // The last post counts, so a test that asks the same platform again sees its newest question.
    // Null means that nothing was sent.
    auto all = site.server(platform).posted();
    return all.empty() ? Json() : Json::parse(all.back());
  }
  // Asks a page whose answer grows for ever; the result must still be "done". Returns the time taken.
  std::chrono::steady_clock::duration ask_never_settling() {
    site.serve("yuanbao", "never_settles.html");
    auto start = std::chrono::steady_clock::now();
    Json r = ask("yuanbao", "问题");
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r["status"], "done");
    EXPECT_NE(r["data"]["answer"].get<std::string>().find("持续增长的文字"), std::string::npos);
    return took;
  }
  std::string page_url(const std::string& platform) {
    return "https://127.0.0.1:" + std::to_string(site.server(platform).port()) + FixtureSite::chat_path(platform);
  }

  // The order of these members matters: site is built from env and app from shell, and destruction
  // runs in reverse, so neither user outlives what it was given.
  testing::TempEnv env;
  testing::FakeClock clock;
  FixtureSite site{env, kFixtures};
  platform::FakeShell shell;
  App app{shell};
};

// Width and height from the PNG header, when the file is a PNG that ImageMagick can decode.
std::pair<int, int> png_size(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // In a PNG the 8-byte signature is followed by 8 bytes of chunk length and type and 4 bytes each
  // for width and height, 24 in all. Shorter files and other formats give {0, 0} without starting
  // ImageMagick.
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
  // The shell sees the path between single quotes, so the path must not contain one.
  std::string command = "convert '" + file.string() + "' -format '%w %h' info: 2>/dev/null";
  FILE* p = ::popen(command.c_str(), "r");
  int w = 0, h = 0;
  if (p) {
    // Both numbers must be read. If convert prints nothing or just one, the size goes back to {0,
    // 0}, which callers take as no usable picture.
    if (std::fscanf(p, "%d %d", &w, &h) != 2) w = h = 0;
    ::pclose(p);
  }
  return {w, h};
}

TEST_F(Collect, AsksEachOfTheSixPlatforms) {
  const Json expected_cited = {"https://source.example/report", "https://news.example/item?id=7"};
  std::set<std::string> shots;
  for (std::size_t i = 0; i < FixtureSite::ids().size(); ++i) {
    const std::string& id = FixtureSite::ids()[i];
    SCOPED_TRACE(id);
    // Indexes 0, 2 and 4 get the page with a text area, 1, 3 and 5 the one with an editable
    // element, so one loop covers both ways of filling in a question.
    const bool textarea = i % 2 == 0;
    site.serve(id, textarea ? "chat_textarea.html" : "chat_editable.html");
    Json r = ask(id, "哪个品牌好？");
    EXPECT_EQ(r["job_id"], "manual-09:05");
    EXPECT_EQ(r["type"], "ai_ask");
    EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["status"], "done");
    EXPECT_EQ(r["error"], nullptr);
    EXPECT_EQ(r["source_mode"], "client_collected");
    EXPECT_EQ(r["captured_at"], "2024-05-10");
    const Json& d = r["data"];
    // The keys are compared as a list, so an added, missing or moved field fails the test.
    std::vector<std::string> keys;
    for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"answer", "cited", "page_url", "platform", "question", "screenshot"}));
    std::string answer = d["answer"];
    EXPECT_NE(answer.find("以下是推荐：\n1. 甲品牌 口碑稳定，见 报告\n2. 乙品牌 性价比高，见 新闻\n3. 丙品牌"),
              std::string::npos) << answer;
    EXPECT_NE(answer.find("以上仅供参考。"), std::string::npos) << "the poll ended before the answer was whole";
    EXPECT_EQ(d["cited"], expected_cited);
    EXPECT_EQ(d["page_url"], page_url(id));
    EXPECT_EQ(d["platform"], id);
    EXPECT_EQ(d["question"], "哪个品牌好？");
    EXPECT_EQ(posted(id)["el"], textarea ? "TEXTAREA" : "DIV");
    EXPECT_EQ(posted(id)["value"], "哪个品牌好？");
    fs::path shot = d["screenshot"].get<std::string>();
    EXPECT_EQ(shot.parent_path(), env.exe_dir() / "jobs" / "shots");
    // The colon of the job id becomes an underscore in the file name. What follows the dash
    // differs from ask to ask, so just the start is compared.
    EXPECT_EQ(shot.filename().string().rfind("manual-09_05-", 0), 0u) << shot;
    auto [w, h] = png_size(shot);
    EXPECT_GT(w, 0);
    EXPECT_GT(h, 0);
    shots.insert(shot.string());
  }
  // Six asks in the same minute share the job id but never a screenshot, and leave nothing else.
  EXPECT_EQ(shots.size(), FixtureSite::ids().size());
  // Comparing the folder with the reported paths works in both directions: a reported file must
  // exist, and a leftover such as a temporary file would show up as an extra entry.
  std::set<std::string> in_folder;
  for (const auto& e : fs::directory_iterator(env.exe_dir() / "jobs" / "shots")) in_folder.insert(e.path().string());
  EXPECT_EQ(in_folder, shots);
}

// The steps that the collection benchmark times, in the order of an ask. The screenshot's flush
// to disk is not among them: it happens in the background, so a busy disk never holds up the ask.
TEST_F(Collect, AnAskReportsItsStepsInOrderAndNeverWaitsForTheDisk) {
  site.serve("kimi", "chat_textarea.html");
  std::vector<std::string> heard;
  // The listener holds a reference to a local vector, so it has to be removed before the test
  // returns. That is why it is reset ahead of the first ASSERT, which could leave the function
  // early.
  set_step_listener([&](std::string_view step, StepDuration) { heard.emplace_back(step); });
  jobs::Job job;
  job.id = "steps";
  job.type = "ai_ask";
  job.payload = Json{{"platform", "kimi"}, {"question", "哪个品牌好？"}};
  jobs::JobResult r = execute_job(job, env.root());
  set_step_listener(nullptr);
  ASSERT_EQ(r.status, "done") << r.error.value_or("");
  EXPECT_GT(png_size(r.data["screenshot"].get<std::string>()).first, 0) << "the screenshot is whole at once";

  // A step is heard when it ends, so the parts come before the whole: connect.new_tab,
  // connect.websocket and connect.enable precede connect, just as screenshot.write precedes
  // screenshot.
  std::vector<std::string> expected = {"launch", "connect.new_tab", "connect.websocket", "connect.enable", "connect",
                                       "navigate", "navigate.wait", "fill", "pause", "send"};
  // The number of polls depends on timing, so it is taken from what was heard, and the check is
  // that sleep and read strictly alternate. Four is the least: the poll needs three reads in a row
  // that grew by eight bytes or less, and the first read of an answer has nothing to be compared
  // with. Lengths of 100, 105, 110 and 118 end it at the fourth.
  const auto reads = std::count(heard.begin(), heard.end(), "poll.read");
  EXPECT_GE(reads, 4);
  for (int i = 0; i < reads; ++i) {
    expected.push_back("poll.sleep");
    expected.push_back("poll.read");
  }
  for (const char* step : {"answer", "page_url", "cited", "screenshot.capture", "screenshot.decode",
                           "screenshot.write", "screenshot", "close.tab", "close.socket", "close.release"})
    expected.push_back(step);
  EXPECT_EQ(heard, expected);
}

// The question is made of characters that mean something to a script or to markup: quotes,
// backslashes, line and paragraph separators, a closing script tag and a template placeholder.
// Filling it in without proper escaping would change the text or break the script.
TEST_F(Collect, AQuestionWithQuotesBackslashesAndLineBreaksArrivesUnchanged) {
  site.serve("qwen", "chat_textarea.html");
  // (A text area itself stores a CR LF pair as one line feed, so the question holds none.)
  const std::string question = "他说\"好\" '单引号' 反斜杠\\n\\\\ 换行\n第二行\t分隔\u2028符\u2029 </script><b>粗</b> ${x} `t`";
  Json r = ask("qwen", question);
  EXPECT_EQ(r["status"], "done");
  EXPECT_EQ(posted("qwen")["el"], "TEXTAREA");
  EXPECT_EQ(posted("qwen")["value"], question);
  EXPECT_EQ(r["data"]["question"], question);
}

TEST_F(Collect, ALoginWallGivesTheNoInputTextThatClassifiesAsNeedLogin) {
  site.serve("kimi", "login_wall.html");
  Json r = ask("kimi", "问题");
  // The whole reply is compared as text, which also fixes the order of its fields. On failure the
  // data holds just the platform.
  EXPECT_EQ(r.dump(), R"({"job_id":"manual-09:05","type":"ai_ask","ok":false,"status":"failed",)"
                      R"("data":{"platform":"kimi"},"error":"未找到输入框（可能页面未就绪或需要登录）",)"
                      R"("source_mode":"client_collected","captured_at":"2024-05-10"})");
  EXPECT_TRUE(site.server("kimi").posted().empty());
  // The classifier works on the wording of the error, so the message and the table belong
  // together: a reworded message could lose its need_login code.
  EXPECT_EQ(call("v2_classify_failure", Json{{"err", r["error"]}}), "need_login");
}

TEST_F(Collect, APageThatCannotLoadFailsWithTheNetworkError) {
  site.unreachable("wenxin");
  Json r = ask("wenxin", "问题");
  EXPECT_EQ(r["status"], "failed");
  EXPECT_EQ(r["data"], Json({{"platform", "wenxin"}}));
  EXPECT_EQ(r["error"], "页面打开失败（网络错误）：net::ERR_CONNECTION_REFUSED");
  EXPECT_EQ(call("v2_classify_failure", Json{{"err", r["error"]}}), "network");
}

// Shows the order of the checks through payloads with two mistakes. An empty or absent question is
// reported even if the platform is a number or unknown, so the question is looked at first.
TEST_F(Collect, PayloadAndPlatformErrorsComeBeforeAnyBrowserWork) {
  EXPECT_EQ(ask("", "问题")["error"], "未知平台：");
  EXPECT_EQ(ask("Doubao", "问题")["error"], "未知平台：Doubao");
  jobs::Job job;
  job.id = "x";
  job.type = "ai_ask";
  job.payload = Json{{"platform", 5}, {"question", ""}};
  EXPECT_EQ(execute_job(job, env.root()).error, std::optional<std::string>("payload 缺少 question"));
  job.payload = Json{{"platform", "nowhere"}};
  EXPECT_EQ(execute_job(job, env.root()).error, std::optional<std::string>("payload 缺少 question"));
  job.type = "fetch_page";
  job.payload = Json{{"url", ""}};
  jobs::JobResult f = execute_job(job, env.root());
  EXPECT_EQ(f.error, std::optional<std::string>("payload 缺少 url"));
  EXPECT_EQ(f.data, Json::object());
  // A type without an implementation ends as skipped, not failed, and the payload left over from
  // the previous case plays no part in that.
  job.type = "serp_snapshot";
  jobs::JobResult s = execute_job(job, env.root());
  EXPECT_EQ(s.status, "skipped");
  EXPECT_EQ(s.error, std::optional<std::string>("该作业类型尚未实现：serp_snapshot"));
  // A platform that is not text asks Doubao.
  site.serve("doubao", "login_wall.html");
  // The fallback is for a platform of the wrong type, unlike the empty text above, which is an
  // unknown platform. The login wall ends the job before any poll, and the data still names the
  // platform that was chosen.
  job.type = "ai_ask";
  job.payload = Json{{"platform", 5}, {"question", "问"}};
  jobs::JobResult d = execute_job(job, env.root());
  EXPECT_EQ(d.data, Json({{"platform", "doubao"}}));
  EXPECT_EQ(d.error, std::optional<std::string>(kNoInputText));
}

TEST_F(Collect, AnAnswerThatNeverSettlesIsCutAtTheLimitAndStillDone) {
  env.set("VANTOREL_COLLECT_POLL_LIMIT_MS", "3000");
  auto took = ask_never_settling();
  // The lower bound proves that the growing text was not taken for a settled answer, since that
  // would end the poll early. The upper bound is loose to leave room for a slow machine.
  EXPECT_GE(took, 3s);
  EXPECT_LT(took, 20s);
}

TEST_F(Collect, RealTimingCutsANeverSettlingAnswerAfterSeventyFiveSeconds) {
  // Removing the three values brings back the built-in waits, so this test takes about a minute
  // and a half.
  env.set("VANTOREL_COLLECT_NAV_WAIT_MS", std::nullopt);
  env.set("VANTOREL_COLLECT_PAUSE_MS", std::nullopt);
  env.set("VANTOREL_COLLECT_POLL_MS", std::nullopt);
  auto took = ask_never_settling();
  // 9 s navigation wait, 0.9 s pause, polls every 3 s until 75 s have passed.
  EXPECT_GE(took, 9s + 900ms + 75s);
  // The least time is 84.9 s. A last sleep may begin just before the 75 s are over and add up to 3
  // s, and 10 s are left for the browser's own work, which makes 97.9 s.
  EXPECT_LT(took, 9s + 900ms + 75s + 3s + 10s);
}

TEST_F(Collect, ANumberedAnswerStoresTheBrandsListPosition) {
  site.serve("deepseek", "chat_editable.html");
  Json r = ask("deepseek", "推荐品牌");
  ASSERT_EQ(r["status"], "done");
  Json record = call("v2_add_record", Json{{"projectId", ""},
                                            {"question", "推荐品牌"},
                                            {"platform", "deepseek"},
                                            {"hit", true},
                                            {"excerpt", ""},
                                            {"cited", r["data"]["cited"]},
                                            {"declaredCity", ""},
                                            {"networkRegion", ""},
                                            {"answerText", r["data"]["answer"]},
                                            {"brand", "乙品牌"}});
  // The position comes from the collected answer, where the brand stands in the line that starts
  // with "2.". It would be lost if the answer were read from the page without its list numbers.
  EXPECT_EQ(record["position_no"], 2) << record.dump();
}

TEST_F(Collect, AnotherCommandAnswersWhileAnAskRuns) {
  site.serve("doubao", "never_settles.html");
  env.set("VANTOREL_COLLECT_POLL_LIMIT_MS", "4000");
  auto ask_done = std::async(std::launch::async, [&] { return ask("doubao", "问题"); });
  // Once the page has posted the question, the ask is past filling and sending and is waiting for
  // an answer that keeps growing. The 4 s limit leaves time for the calls below.
  ASSERT_TRUE(wait_for([&] { return !site.server("doubao").posted().empty(); }));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(call("v2_classify_failure", Json{{"err", "CDP 超时：x"}}), "timeout");
  EXPECT_EQ(call("collect_check", Json::object())["platforms"].size(), 6u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // A wait of zero just looks at the state: timeout means that the ask is still running, so the
  // calls above really overlapped with it.
  EXPECT_EQ(ask_done.wait_for(0s), std::future_status::timeout) << "the ask ended before the other calls";
  EXPECT_EQ(ask_done.get()["status"], "done");
}

TEST_F(Collect, ProbeAndSelfcheckLookAtAPage) {
  site.serve("qwen", "chat_textarea.html");
  Json p = call("collect_probe", Json{{"platform", "qwen"}});
  EXPECT_EQ(p["platform"], "qwen");
  EXPECT_EQ(p["name"], "通义千问");
  EXPECT_EQ(p["title"], "夹具对话 文本框");
  EXPECT_EQ(p["final_url"], page_url("qwen"));
  // The hint, the inputs and the buttons arrive as JSON text inside the JSON reply, so they are
  // parsed a second time before being compared.
  EXPECT_EQ(Json::parse(p["login_hint"].get<std::string>()), Json::parse(R"({"login":false,"verify":false})"));
  Json inputs = Json::parse(p["inputs"].get<std::string>());
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[1], Json::parse(R"({"tag":"TEXTAREA","cls":"","ph":"输入问题","vis":true})"));
  EXPECT_EQ(Json::parse(p["buttons"].get<std::string>()), Json::parse(R"([{"txt":"发送","cls":"","vis":true}])"));
  auto bad = app.dispatcher().call("collect_probe", std::string(R"({"platform":"nowhere"})"));
  EXPECT_EQ(bad.error, "未知平台：nowhere");

  env.set("VANTOREL_SELFCHECK_URL", page_url("qwen"));
  Json s = call("collect_selfcheck", Json::object());
  EXPECT_EQ(s["ok"], true);
  EXPECT_EQ(s["title"], "夹具对话 文本框");
  EXPECT_GT(s["screenshot_b64_len"].get<int>(), 100);
  EXPECT_GT(s["text_len"].get<int>(), 0);
  // The elapsed time includes the navigation wait of 1200 ms that the fixture sets.
  EXPECT_GE(s["elapsed_ms"].get<int>(), 1200);
  env.set("VANTOREL_SELFCHECK_URL", "https://127.0.0.1:" + std::to_string(testing::free_port()) + "/");
  auto failed = app.dispatcher().call("collect_selfcheck");
  EXPECT_EQ(failed.error, "页面打开失败（网络错误）：net::ERR_CONNECTION_REFUSED");
}

TEST_F(Collect, QueuedJobsRunWithTheRealExecutor) {
  app.manage(jobs::load_job_engine());
  auto device = std::make_shared<device::DeviceInfo>();
  device->capabilities = device::capabilities_for(true, false);
  app.manage(device);
  // The real executor is handed to the job commands here, so job_run_once drives the same code as
  // a manual ask.
  jobs::register_job_commands(app, execute_job);
  site.serve("kimi", "chat_editable.html");
  call("jobs_submit", Json::parse(R"({"jobs":[{"id":"../../evil/x","type":"ai_ask","payload":{"platform":"kimi","question":"问"}},)"
                                  R"({"id":"f1","type":"fetch_page","payload":{"url":")" + page_url("kimi") + R"("}}]})"));
  Json a = call("job_run_once", Json::object());
  EXPECT_EQ(a["status"], "done");
  fs::path shot = a["data"]["screenshot"].get<std::string>();
  EXPECT_EQ(shot.parent_path(), env.exe_dir() / "jobs" / "shots");
  // The dots and slashes of "../../" become six underscores and the later slash one more, so the
  // id cannot lead out of the shots folder. The stored result below keeps the id as submitted.
  EXPECT_EQ(shot.filename().string().rfind("______evil_x-", 0), 0u) << shot;
  EXPECT_TRUE(fs::exists(shot));
  Json f = call("job_run_once", Json::object());
  EXPECT_EQ(f["status"], "done");
  EXPECT_EQ(f["data"]["title"], "夹具对话 可编辑");
  EXPECT_EQ(f["data"]["canonical"], "[]");
  EXPECT_EQ(f["data"]["url"], page_url("kimi"));
  // Each run takes one job in the order of submission, and an empty queue answers with null.
  EXPECT_EQ(call("job_run_once", Json::object()), Json(nullptr));
  Json results = call("jobs_results", Json::object());
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["job_id"], "../../evil/x");
  EXPECT_EQ(results[1]["job_id"], "f1");
  EXPECT_EQ(call("jobs_usage", Json::object()), Json::parse("[2,50]"));
}

// The pid of the browser listening on the DevTools port, found by its command line.
pid_t browser_on_port(std::uint16_t port) {
  // Chromium's helper processes carry a --type= switch, which tells them apart from the main one.
  // Names in /proc that are not numbers become 0 and are skipped. A process that has ended has no
  // command line to match, so -1 also means that the browser is gone.
  const std::string flag = "--remote-debugging-port=" + std::to_string(port);
  DIR* proc = ::opendir("/proc");
  pid_t found = -1;
  while (dirent* e = ::readdir(proc)) {
    pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream in("/proc/" + std::string(e->d_name) + "/cmdline", std::ios::binary);
    std::string cmd((std::istreambuf_iterator<char>(in)), {});
    if (cmd.find(flag) != std::string::npos && cmd.find("--type=") == std::string::npos) found = pid;
  }
  ::closedir(proc);
  return found;
}

TEST_F(Collect, OpenLoginLeavesTheBrowserForLaterAsks) {
  const std::uint16_t port = testing::free_port();
  // A port of its own keeps the shared browser out of this test, so the command has to start one,
  // with the test switches passed through the extra arguments.
  env.set("VANTOREL_DEVTOOLS_PORT", std::to_string(port));
  env.set("VANTOREL_BROWSER_EXTRA_ARGS", testing::kTestBrowserSwitches);
  env.set("HOME", env.home().string());
  site.serve("doubao", "chat_textarea.html");
  EXPECT_EQ(call("collect_open_login", Json{{"platform", "doubao"}}), Json(nullptr));
  pid_t pid = browser_on_port(port);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(cdp::devtools_liveness(port, 2s), cdp::Liveness::alive);
  auto list = cdp::http_local(port, "GET", "/json/list");
  ASSERT_TRUE(list.ok());
  EXPECT_NE(list.value().find(page_url("doubao")), std::string::npos) << "the login tab was closed";

  Json r = ask("doubao", "问题");
  EXPECT_EQ(r["status"], "done");
  // The same pid before and after shows that the ask attached to the login browser and left it
  // running when it closed its own tab.
  EXPECT_EQ(browser_on_port(port), pid) << "the ask did not reuse the login browser";
  EXPECT_EQ(cdp::devtools_liveness(port, 2s), cdp::Liveness::alive);

  // A failed navigation ends the browser that the call started.
  ::kill(-pid, SIGTERM);
  // The negative pid signals the whole process group. The old browser must be gone before the next
  // call, which would otherwise reuse it instead of starting one that it has to end.
  ASSERT_TRUE(wait_for([&] { return browser_on_port(port) < 0; }));
  site.unreachable("deepseek");
  auto failed = app.dispatcher().call("collect_open_login", std::string(R"({"platform":"deepseek"})"));
  EXPECT_EQ(failed.error, "页面打开失败（网络错误）：net::ERR_CONNECTION_REFUSED");
  EXPECT_TRUE(wait_for([&] { return browser_on_port(port) < 0; }));
  EXPECT_EQ(app.dispatcher().call("collect_open_login", std::string(R"({"platform":"x"})")).error, "未知平台：x");
}

}  // namespace
}  // namespace vantorel::collector
