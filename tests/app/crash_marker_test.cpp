// boot.marker and crash.log through crash_marker_boot, crash_marker_beat and crash_marker_clean.
#include <sys/stat.h>

#include "app/crash_marker.h"
#include "program_files_fixture.h"

namespace vantorel::testing {
namespace {

// 2024-02-28 16:00:00 UTC, which is 2024-02-29 at UTC+8.
constexpr std::int64_t kNow = 1709136000000;
// The reply whenever there is nothing to report: no marker, a recent one, one from the future or
// one that cannot be read.
const char* kNoUncleanExit = R"({"abortedLastTime":false,"lastBoot":null,"ok":true})";

std::string unclean_reply(std::int64_t minutes) {
  return R"({"abortedLastTime":true,"lastBoot":"最后心跳在 )" + std::to_string(minutes) + R"( 分钟前","ok":true})";
}
// The date is fixed because the tests that compare log lines stay within 2024-02-29 at UTC+8, even
// an hour after kNow.
std::string log_line(std::int64_t minutes) {
  return "[2024-02-29] 上次未正常退出（最后心跳 " + std::to_string(minutes) + " 分钟前）\n";
}

class CrashMarkerTest : public ProgramFilesTest {
 protected:
  // The commands do not create the data folder themselves, so it has to exist before a marker can
  // be written.
  CrashMarkerTest() {
    std::filesystem::create_directories(env.data_dir());
    set_clock(kNow);
  }
  std::filesystem::path marker() const { return env.data_dir() / "boot.marker"; }
  std::filesystem::path crash_log() const { return env.data_dir() / "crash.log"; }
  std::string log_text() const { return read_text(crash_log()); }
};

TEST_F(CrashMarkerTest, AMarkerOlderThanFiveMinutesTellsOfAnUncleanExit) {
  // The limit itself is not yet unclean: 300000 ms gives nothing, 300001 ms does. Minutes are
  // rounded down, so 359999 ms is 5 and 360000 ms is 6. A marker from the future, with a negative
  // age, is not reported.
  struct Case {
    std::int64_t age_ms;
    std::optional<std::int64_t> minutes;  // nullopt: no unclean exit
  } cases[] = {
      {0, std::nullopt},       {300000, std::nullopt}, {300001, 5}, {359999, 5},
      {360000, 6},             {-1000, std::nullopt},  {86400000, 1440},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.age_ms);
    // Without this the line logged for an earlier case would still be there when a case expects no
    // log.
    std::filesystem::remove(crash_log());
    write_text(marker(), std::to_string(kNow - c.age_ms));
    EXPECT_EQ(reply("crash_marker_boot"), c.minutes ? unclean_reply(*c.minutes) : kNoUncleanExit);
    EXPECT_EQ(read_text(marker()), std::to_string(kNow)) << "the boot writes now";
    if (c.minutes) EXPECT_EQ(log_text(), log_line(*c.minutes));
    else EXPECT_FALSE(std::filesystem::exists(crash_log()));
  }
}

TEST_F(CrashMarkerTest, MarkerTextForms) {
  const std::string old = std::to_string(kNow - 600000);  // ten minutes back
  // Blanks around the number are dropped, the ideographic space included, and one sign may precede
  // it. What remains must be digits only and fit 64 bits; otherwise the marker counts as missing.
  struct Case {
    const char* name;
    std::string text;
    bool read;
  } cases[] = {
      {"digits", old, true},
      {"trailing line feed", old + "\n", true},
      {"leading blanks", "   " + old, true},
      {"CR LF and tabs", "\t" + old + "\r\n", true},
      {"ideographic space", "\u3000" + old + "\u3000", true},
      {"plus sign", "+" + old, true},
      {"empty", "", false},
      {"blank", " \n", false},
      {"exponent", "1.7e12", false},
      {"decimal point", old + ".0", false},
      {"two numbers", old + " " + old, false},
      {"sign alone", "-", false},
      {"two signs", "+-" + old, false},
      {"letters", "abc", false},
      {"beyond 64 bits", "99999999999999999999", false},
      {"not UTF-8", old + "\xff", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(marker(), c.text);
    EXPECT_EQ(reply("crash_marker_boot"), c.read ? unclean_reply(10) : kNoUncleanExit);
    EXPECT_EQ(read_text(marker()), std::to_string(kNow)) << "an unreadable marker is replaced";
  }
}

TEST_F(CrashMarkerTest, ExtremeMarkerValuesDoNotOverflow) {
  EXPECT_EQ(parse_boot_marker("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_boot_marker("+9223372036854775807"), INT64_MAX);
  EXPECT_EQ(parse_boot_marker("9223372036854775808"), std::nullopt);
  // The arguments are the marker and the current time. Their distance here is 2^64 - 1 ms, too
  // large for a signed 64-bit value, yet divided by 60000 it is 307445734561825 and fits again.
  EXPECT_EQ(unclean_exit_minutes(INT64_MIN, INT64_MAX), static_cast<std::int64_t>(UINT64_MAX / 60000));
  // A marker later than the current time gives nothing, even at this distance.
  EXPECT_EQ(unclean_exit_minutes(INT64_MAX, INT64_MIN), std::nullopt);

  write_text(marker(), "-9223372036854775808");
  Json r = value("crash_marker_boot");
  EXPECT_EQ(r["abortedLastTime"], true);
  // kNow minus INT64_MIN is beyond 64 signed bits, so the expected value is worked out in 128
  // bits.
  auto minutes = static_cast<std::int64_t>((static_cast<__int128>(kNow) - INT64_MIN) / 60000);
  EXPECT_EQ(r["lastBoot"], "最后心跳在 " + std::to_string(minutes) + " 分钟前");
}

TEST_F(CrashMarkerTest, CrashLogIsOnlyAppendedTo) {
  write_text(crash_log(), "[2024-01-01] 上次未正常退出（最后心跳 7 分钟前）\n[2024-01-02] torn");
  // 400000 ms is six whole minutes and a rest that is dropped.
  write_text(marker(), std::to_string(kNow - 400000));
  reply("crash_marker_boot");
  EXPECT_EQ(log_text(), "[2024-01-01] 上次未正常退出（最后心跳 7 分钟前）\n[2024-01-02] torn\n" + log_line(6))
      << "a torn last line is closed before the new line; no earlier line is lost";

  // The first boot rewrote the marker with kNow, so an hour later the age is 60 minutes and not
  // 66.
  set_clock(kNow + 3600000);
  reply("crash_marker_boot");
  EXPECT_EQ(log_text(), "[2024-01-01] 上次未正常退出（最后心跳 7 分钟前）\n[2024-01-02] torn\n" + log_line(6) + log_line(60));
}

TEST_F(CrashMarkerTest, BeatsKeepTheMarkerFreshAndCleanRemovesIt) {
  EXPECT_EQ(reply("crash_marker_boot"), kNoUncleanExit) << "no marker";
  set_clock(kNow + 200000);
  EXPECT_EQ(reply("crash_marker_boot"), kNoUncleanExit) << "the first boot rewrote the marker";

  // Ten beats a minute apart go well past the five-minute limit counted from the last boot, so
  // only a marker renewed by the beats explains the quiet reply that follows.
  for (int minute = 1; minute <= 10; ++minute) {
    set_clock(kNow + 200000 + minute * 60000);
    EXPECT_EQ(reply("crash_marker_beat"), "null");
    EXPECT_EQ(read_text(marker()), std::to_string(clock_ms));
  }
  // Exactly 300000 ms after the last beat is still within the limit.
  set_clock(clock_ms + 300000);
  EXPECT_EQ(reply("crash_marker_boot"), kNoUncleanExit) << "the last beat is five minutes back";

  EXPECT_EQ(reply("crash_marker_clean"), "null");
  EXPECT_FALSE(std::filesystem::exists(marker()));
  EXPECT_EQ(reply("crash_marker_clean"), "null") << "a missing marker is fine";
  // The LL is needed: 30 days are 2592000000 ms, more than a 32-bit int holds.
  set_clock(clock_ms + 30LL * 86400000);
  EXPECT_EQ(reply("crash_marker_boot"), kNoUncleanExit) << "after a clean exit nothing is reported";
  EXPECT_FALSE(std::filesystem::exists(crash_log()));
}

TEST_F(CrashMarkerTest, AMissingDataFolderIsNotCreatedAndNothingFails) {
  // This takes the marker's folder away after the fixture made it. The commands must then answer
  // as usual without bringing it back.
  std::filesystem::remove_all(env.product_dir());
  EXPECT_EQ(reply("crash_marker_boot"), kNoUncleanExit);
  EXPECT_EQ(reply("crash_marker_beat"), "null");
  EXPECT_EQ(reply("crash_marker_clean"), "null");
  EXPECT_FALSE(std::filesystem::exists(env.product_dir()));
}

TEST_F(CrashMarkerTest, AMarkerThatIsNoRegularFileIsNotWaitedOn) {
  // Opening a named pipe for reading normally blocks until someone opens it for writing, so a boot
  // that simply opened the marker would hang here.
  ASSERT_EQ(::mkfifo(marker().c_str(), 0600), 0);
  EXPECT_EQ(reply("crash_marker_boot"), kNoUncleanExit);
  // Reading the time back shows that the boot left a readable marker in place of the pipe.
  EXPECT_EQ(read_text(marker()), std::to_string(kNow));
}

}  // namespace
}  // namespace vantorel::testing
