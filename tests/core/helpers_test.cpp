/*
 * Covers the small core helpers: clock conversion, text cleaning, data folders and the device id.
 * Clock tests feed in file times counted in 100-nanosecond ticks, either directly or through a
 * replaced time source. Folder and device id tests work inside a TempEnv, which supplies the
 * folders and variables the helpers read. The time source is shared by the whole process, so a
 * test that replaces it has to put the real one back.
 */
#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/device_id.h"
#include "core/paths.h"
#include "core/text.h"
#include "support/temp_env.h"

namespace vantorel {
namespace {

using testing::TempEnv;
using testing::read_text;
using testing::write_text;

// One second is 10,000,000 ticks and one millisecond 10,000. With 1 second and 9,999 extra ticks
// the time is just short of 1001 ms, so it must read as 1000.
std::int64_t file_time_of(std::int64_t unix_seconds, std::int64_t extra_ticks = 0) {
  return kFileTimeOfUnixEpoch + unix_seconds * 10000000 + extra_ticks;
}

TEST(Clock, MillisecondsNeverRoundUp) {
  // A single tick before the epoch gives 0, not -1.
  EXPECT_EQ(ms_from_file_time(kFileTimeOfUnixEpoch - 1), 0);
  EXPECT_EQ(ms_from_file_time(kFileTimeOfUnixEpoch), 0);
  EXPECT_EQ(ms_from_file_time(file_time_of(1, 9999)), 1000);
  EXPECT_EQ(ms_from_file_time(file_time_of(1, 10000)), 1001);
  EXPECT_EQ(ms_from_file_time(file_time_of(1700000000, 9999999)), 1700000000999);
}

TEST(Clock, Utc8CalendarEdges) {
  struct Case {
    std::int64_t file_time;
    const char* date;
    const char* hm;
    int second;
  } cases[] = {
      {kFileTimeOfUnixEpoch - 5 * 10000000LL, "1970-01-01", "08:00", 28800},  // 1969
      {file_time_of(1709136000), "2024-02-29", "00:00", 0},                   // 2024-02-28 16:00 UTC
      {file_time_of(1704038399), "2023-12-31", "23:59", 86399},               // 2023-12-31 15:59:59 UTC
      {file_time_of(1704038400), "2024-01-01", "00:00", 0},
      {file_time_of(1704038400, 9999999), "2024-01-01", "00:00", 0},  // fractions never round up
      {file_time_of(951782400), "2000-02-29", "08:00", 28800},        // a leap century
      {file_time_of(4107542400), "2100-03-01", "08:00", 28800},       // not a leap century
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    // Dates are read eight hours ahead of UTC, so the epoch itself is 08:00, second 28800 (8 *
    // 3600). The row five seconds before the epoch expects that same moment, so earlier times are
    // held at the epoch.
    Utc8 u = utc8_from_file_time(c.file_time);
    EXPECT_EQ(u.date, c.date);
    EXPECT_EQ(u.hm, c.hm);
    EXPECT_EQ(u.second_of_day, c.second);
  }
}

TEST(Clock, InjectedSourceDrivesBothClocks) {
  // 1,234,567 ticks are 123.4567 ms, of which 123 remain.
  set_time_source([] { return file_time_of(1709136000, 1234567); });
  EXPECT_EQ(now_ms(), 1709136000123);
  EXPECT_EQ(now_utc8().date, "2024-02-29");
  // Null brings back the real clock, which the next check confirms by expecting a time later than
  // November 2023. The checks above are EXPECTs, so a failure there still reaches this reset.
  set_time_source(nullptr);
  EXPECT_GT(now_ms(), 1700000000000);
}

TEST(Text, TrimAndValidate) {
  // U+3000, the ideographic space, counts as white space too. Spaces between letters stay.
  EXPECT_EQ(trim_unicode_ws("  \u3000ABC\r\n"), "ABC");
  EXPECT_EQ(trim_unicode_ws(" \t\n"), "");
  EXPECT_EQ(trim_unicode_ws("a b"), "a b");
  EXPECT_FALSE(utf8_valid("\xff"));
  EXPECT_FALSE(utf8_valid("\xed\xa0\x80"));  // a surrogate
  EXPECT_EQ(utf8_lossy("a\xffz"), "a\xef\xbf\xbdz");
  // One replacement per maximal start of a well-formed sequence.
  const std::pair<const char*, const char*> lossy[] = {
      {"\xe6\x97z", "\ufffdz"},           // a three-byte sequence cut short
      {"\xe0\x80z", "\ufffd\ufffdz"},     // E0 cannot be followed by 80
      {"\xed\xa0\x80", "\ufffd\ufffd\ufffd"},  // a surrogate
      {"\xf0\x9f\x98", "\ufffd"},         // a four-byte sequence cut short
      {"\xc0\xaf", "\ufffd\ufffd"},       // an overlong form
      {"\x80\x80", "\ufffd\ufffd"},
  };
  for (const auto& [in, out] : lossy) {
    SCOPED_TRACE(in);
    EXPECT_EQ(utf8_lossy(in), out);
  }
  // Counts characters, not bytes: these three take 3 + 3 + 1 = 7 bytes.
  EXPECT_EQ(utf8_count("日本a"), 3u);
}

TEST(Folders, ProductAndDataFolders) {
  // The folders are worked out anew on each call, which is why changing a variable halfway through
  // the test shows at once. The order is APPDATA, then XDG_DATA_HOME, then .local/share under the
  // home folder.
  TempEnv env;
  EXPECT_EQ(product_dir(), env.appdata() / "Vantorel");
  EXPECT_EQ(data_dir(), env.appdata() / "Vantorel" / "lxr");
  EXPECT_TRUE(std::filesystem::is_directory(env.data_dir()));
  EXPECT_EQ(exe_dir(), env.exe_dir());

  // Without APPDATA the per-user data folder takes its place.
  env.set("APPDATA", std::nullopt);
  EXPECT_EQ(product_dir(), env.root() / "xdgdata" / "Vantorel");
  env.set("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(product_dir(), env.home() / ".local" / "share" / "Vantorel");
}

TEST(DeviceId, FileCases) {
  TempEnv env;
  auto file = env.data_dir() / "device_id.txt";
  // A padded id is trimmed in the result but its file stays untouched, whereas an id with the old
  // "DEV-" prefix is written back without it. Content that leaves no id after trimming and
  // stripping leads to a new one.
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    const char* id;       // nullptr: a new id is made
    const char* file_after;  // nullptr: the new id
  } cases[] = {
      {"padded id", "  0123456789ABCDEF\r\n", "0123456789ABCDEF", "  0123456789ABCDEF\r\n"},
      {"legacy prefix", "DEV-abc", "abc", "abc"},
      {"legacy prefix padded", " DEV-XYZ1\n", "XYZ1", "XYZ1"},
      {"bare prefix", "DEV-", nullptr, nullptr},
      {"empty", "", nullptr, nullptr},
      {"white space only", " \n\t", nullptr, nullptr},
      {"not utf-8", "\xff\xfe", nullptr, nullptr},
      {"missing", nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one folder, so the file of the row before must go first; removing a missing
    // file is no error.
    std::filesystem::remove(file);
    if (c.content) write_text(file, c.content);
    std::string id = device_id();
    if (c.id) {
      EXPECT_EQ(id, c.id);
      EXPECT_EQ(read_text(file), c.file_after);
    } else {
      ASSERT_EQ(id.size(), 16u);
      EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos);
      EXPECT_EQ(read_text(file), id);
      // A second call must read the stored id back instead of making another.
      EXPECT_EQ(device_id(), id);  // stable once written
    }
  }
}

TEST(DeviceId, HashOfNamesAndTime) {
  TempEnv env;
  // Both names and the time are fixed so that the new id does not depend on the machine running
  // the test.
  env.set("COMPUTERNAME", "");
  env.set("USERNAME", "");
  set_time_source([] { return file_time_of(1700000000); });
  std::string id = device_id();
  set_time_source(nullptr);
  EXPECT_EQ(id, hex16_upper(fnv1a64("--1700000000000")));
  // The check above uses both helpers on its expected side, so they are held to known FNV-1a
  // values here. Small numbers are padded to 16 digits.
  EXPECT_EQ(hex16_upper(fnv1a64("")), "CBF29CE484222325");
  EXPECT_EQ(hex16_upper(fnv1a64("a")), "AF63DC4C8601EC8C");
  EXPECT_EQ(hex16_upper(0x1F), "000000000000001F");
}

}  // namespace
}  // namespace vantorel
