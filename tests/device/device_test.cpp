// device.json: the record completed at every start, its exact bytes, the id and get_device.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "device/device_commands.h"
#include "device/device_info.h"
#include "notify_center/notify_fixture.h"
#include "platform/app_context.h"
#include "platform/fake_shell.h"
#include "support/temp_env.h"

namespace vantorel::device {
namespace {

using testing::read_text;
using testing::write_text;

// Lower-case hex digits only, in groups of 8-4-4-4-12; regex_match demands that the whole text
// fits.
const std::regex kIdForm("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");

// Gives each test its own program folder, a set clock and a known computer name, so the date and
// name in the record can be compared with fixed texts.
class DeviceRecord : public ::testing::Test {
 protected:
  DeviceRecord() {
    clock.at(9, 30);
    env.set("COMPUTERNAME", "工作站-1");
  }
  std::filesystem::path path() const { return env.exe_dir() / "device.json"; }
  // Parses the file anew at each call, so a check sees what was written and not what the loaded
  // record holds.
  Json file() const { return Json::parse(read_text(path())); }
  testing::TempEnv env;
  testing::FakeClock clock;
};

TEST(DeviceId, IsTheMixedClockAndProcessIdInTheDashedForm) {
  EXPECT_EQ(device_id_from(1, 0), "00000000-0000-0000-5851-f42d4c957f2d");
  EXPECT_EQ(device_id_from(0, 1), "00000000-0000-0000-1405-7b7ef767814f");
  // The product wraps at 128 bits.
  unsigned __int128 big = ~static_cast<unsigned __int128>(0);
  // All ones is minus one modulo 2^128, so the id is the negative of the first case's:
  // 5851f42d4c957f2d + a7ae0bd2b36a80d3 = 2^64, which leaves the upper half all ones.
  EXPECT_EQ(device_id_from(big, 0), "ffffffff-ffff-ffff-a7ae-0bd2b36a80d3");
  // This id depends on the moment and the process, so only its form can be checked.
  EXPECT_TRUE(std::regex_match(new_device_id(), kIdForm));
}

// The first flag adds two entries, "edge" and "cdp", the second only "chrome"; the first two
// entries are there even with no browser found.
TEST(DeviceCapabilities, ListTheFoundBrowsersInOrder) {
  EXPECT_EQ(capabilities_for(false, false), (std::vector<std::string>{"notify", "job_runner"}));
  EXPECT_EQ(capabilities_for(true, false), (std::vector<std::string>{"notify", "job_runner", "edge", "cdp"}));
  EXPECT_EQ(capabilities_for(false, true), (std::vector<std::string>{"notify", "job_runner", "chrome"}));
  EXPECT_EQ(capabilities_for(true, true), (std::vector<std::string>{"notify", "job_runner", "edge", "cdp", "chrome"}));
}

TEST_F(DeviceRecord, AFirstStartMakesANewRecordAndWritesItsExactBytes) {
  auto d = load_device_info();
  EXPECT_TRUE(std::regex_match(d->device_id, kIdForm)) << d->device_id;
  EXPECT_EQ(d->device_name, "工作站-1");
  EXPECT_EQ(d->last_seen_at, "2024-05-10");
  EXPECT_EQ(d->app_version, "2.0.0");
  // The system text and the browsers differ between machines, so they are compared with what the
  // same functions return here.
  EXPECT_EQ(d->os, system_text());
  EXPECT_EQ(d->capabilities, detect_capabilities());
  // Builds the array's inside as the file lays it out: a line break before the first entry, a
  // comma and a line break before the later ones, four spaces of indent.
  std::string caps;
  for (const auto& c : d->capabilities) caps += (caps.empty() ? "\n    \"" : ",\n    \"") + c + "\"";
  // Pins key order, two-space indent, the defaults of 50 and false, and the absence of a line
  // break at the end.
  EXPECT_EQ(read_text(path()), "{\n  \"device_id\": \"" + d->device_id +
                                   "\",\n  \"device_name\": \"工作站-1\",\n  \"os\": \"" + d->os +
                                   "\",\n  \"app_version\": \"2.0.0\",\n  \"capabilities\": [" + caps +
                                   "\n  ],\n  \"daily_quota\": 50,\n  \"last_seen_at\": \"2024-05-10\",\n"
                                   "  \"registered\": false\n}");
  // The next start keeps the id.
  EXPECT_EQ(load_device_info()->device_id, d->device_id);
}

// Start-up reads and completes the record before the window and writes it once the page loads.
TEST_F(DeviceRecord, ReadingCompletesTheRecordWithoutWritingItAndSavingWritesIt) {
  auto d = read_device_info();
  EXPECT_TRUE(std::regex_match(d->device_id, kIdForm)) << d->device_id;
  EXPECT_EQ(d->last_seen_at, "2024-05-10");
  EXPECT_FALSE(std::filesystem::exists(path()));
  save_device_info(*d);
  EXPECT_EQ(read_text(path()), device_file_text(*d));
  // The id survives only because of the save; with no file, a second read would make a new id.
  EXPECT_EQ(read_device_info()->device_id, d->device_id);
}

// A text that is refused loses the whole record, not just the bad field: the case without os has a
// good id and name, yet both are replaced.
TEST_F(DeviceRecord, StoredValuesKeepOrFallBackAsTheRulesSay) {
  struct Case {
    const char* name;
    std::string text;
    bool keeps_file;  // the stored name, quota and registration survive
  };
  // The array form lists the values in the order of the object's keys. The refused cases each have
  // one defect: a missing key, a repeated key, a wrong type or a byte after the end.
  const Case cases[] = {
      {"complete", R"({"device_id":"11111111-2222-3333-4444-555555555555","device_name":"旧名","os":"x",)"
                   R"("app_version":"1.0.0","capabilities":["chrome"],"daily_quota":20,"last_seen_at":"2020-01-01",)"
                   R"("registered":true})", true},
      {"array form", R"(["11111111-2222-3333-4444-555555555555","旧名","x","1.0.0",["chrome"],20,"2020-01-01",true])", true},
      {"without os", R"({"device_id":"11111111-2222-3333-4444-555555555555","device_name":"旧名","app_version":"1"})", false},
      {"key twice", R"({"device_id":"a","device_id":"b","device_name":"旧名","os":"x","app_version":"1"})", false},
      {"quota as text", R"({"device_id":"a","device_name":"旧名","os":"x","app_version":"1","daily_quota":"20"})", false},
      {"trailing NUL", std::string(R"({"device_id":"a","device_name":"旧名","os":"x","app_version":"1"})") + '\0', false},
  };
  // The cases share one folder, so each overwrites the file that the case before it left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(path(), c.text);
    auto d = load_device_info();
    EXPECT_EQ(d->device_name, c.keeps_file ? "旧名" : "工作站-1");
    EXPECT_EQ(d->daily_quota, c.keeps_file ? 20u : 50u);
    EXPECT_EQ(d->registered, c.keeps_file);
    EXPECT_EQ(d->device_id == "11111111-2222-3333-4444-555555555555", c.keeps_file);
    EXPECT_TRUE(c.keeps_file || std::regex_match(d->device_id, kIdForm));
    // Version, capabilities and date are renewed at every load, even when the stored record is
    // kept: "1.0.0" becomes "2.0.0".
    EXPECT_EQ(d->app_version, "2.0.0");
    EXPECT_EQ(d->capabilities, detect_capabilities());
    EXPECT_EQ(d->last_seen_at, "2024-05-10");
    // Loading also writes, so the file must already hold the id that the caller got, or the next
    // start would see another.
    EXPECT_EQ(file()["device_id"], d->device_id);
    EXPECT_EQ(file()["app_version"], "2.0.0");
  }
}

// An empty id is not a reason to refuse the file: only the id is made anew, unlike in the refused
// cases above.
TEST_F(DeviceRecord, AnEmptyIdGetsANewOneAndTheNameStays) {
  write_text(path(), R"({"device_id":"","device_name":"旧名","os":"x","app_version":"1"})");
  auto d = load_device_info();
  EXPECT_TRUE(std::regex_match(d->device_id, kIdForm));
  EXPECT_EQ(d->device_name, "旧名");
}

TEST_F(DeviceRecord, TheNameFallsBackFromComputerNameToHostName) {
  env.set("COMPUTERNAME", std::nullopt);
  env.set("HOSTNAME", "host-from-env");
  EXPECT_EQ(load_device_info()->device_name, "host-from-env");
  // These bytes are not valid UTF-8, so the variable is passed over and the system's host name is
  // next.
  env.set("HOSTNAME", "\xff\xfe");
  // The zeroed buffer and the size less one keep a terminator even if the host name is cut short.
  char host[256] = {0};
  ::gethostname(host, sizeof host - 1);
  // The function is called directly because the load above has stored "host-from-env" in
  // device.json, and another load would keep that name. The fixed text is the last resort, for an
  // empty host name.
  EXPECT_EQ(default_device_name(), std::string(host).empty() ? "我的电脑" : host);
}

TEST_F(DeviceRecord, AFifoIsNotReadAndIsReplacedByTheWrittenFile) {
  // Opening a FIFO for reading normally blocks until something opens it for writing, so a plain
  // read would stall the start.
  ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
  auto d = load_device_info();  // must not hang on the FIFO
  EXPECT_TRUE(std::regex_match(d->device_id, kIdForm));
  EXPECT_EQ(file()["device_id"], d->device_id);  // the rename replaced the FIFO with a file
}

// The date and the registration stay out of the reply although the record has them. Id, name and
// quota come from the file; version, os and capabilities are the renewed ones.
TEST_F(DeviceRecord, GetDeviceRepliesSixKeysInAlphabeticalOrder) {
  write_text(path(), R"({"device_id":"11111111-2222-3333-4444-555555555555","device_name":"旧名","os":"x",)"
                     R"("app_version":"1.0.0","daily_quota":20,"registered":true})");
  platform::FakeShell shell;
  App app(shell);
  app.manage(load_device_info());
  register_device_commands(app);
  auto r = app.dispatcher().call("get_device");
  ASSERT_TRUE(r.ok) << r.error;
  Json caps = detect_capabilities();
  EXPECT_EQ(r.reply_json, R"({"app_version":"2.0.0","capabilities":)" + caps.dump() +
                              R"(,"daily_quota":20,"device_id":"11111111-2222-3333-4444-555555555555",)"
                              R"("device_name":"旧名","os":")" + system_text() + R"("})");
}

}  // namespace
}  // namespace vantorel::device
