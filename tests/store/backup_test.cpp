/*
 * Exercises the daily automatic backup, the manual backup into a chosen folder and the clearing of
 * stored data. Most tests go through the commands; those with several processes call
 * run_auto_backup directly. A backup's age comes from the millisecond stamp in its folder name, so
 * the tests create past or future backups by naming empty folders and move the clock to make one
 * due. The last two tests fork processes that append while a backup runs and check that the copy
 * ends at a whole line.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "core/fileio.h"
#include "store/auto_backup.h"
#include "store/history_store.h"
#include "store/record.h"
#include "store/manual_backup.h"
#include "store_fixture.h"

namespace vantorel::store {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::StoreTest;
using testing::write_text;

// Directory order is unspecified, so the names are sorted before comparing. A folder that cannot
// be opened gives an empty list instead of an exception.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

using Names = std::vector<std::string>;

// The prefix bk- is removed wherever it stands, and the rest must be a complete signed 64-bit
// number: bk-bk-9 gives 9, and 1bk-2 joins to 12. A leading plus or minus is accepted. A space, a
// missing digit or a value beyond INT64_MAX gives no stamp.
TEST(BackupStamp, NamesThatCount) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> stamp;
  } cases[] = {
      {"bk-1700000000000", 1700000000000}, {"42", 42}, {"bk-+7", 7}, {"bk--7", -7}, {"bk-bk-9", 9},
      {"1bk-2", 12}, {"bk-abc", std::nullopt}, {"bk-", std::nullopt}, {"bk-+", std::nullopt},
      {"bk- 5", std::nullopt}, {"bk-99999999999999999999", std::nullopt}, {"bk-9223372036854775807", INT64_MAX},
      {"bk-\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(backup_stamp(c.name), c.stamp);
  }
}

class BackupTest : public StoreTest {
 protected:
  fs::path root() const { return env.data_dir() / "backup"; }
  // An empty folder is enough to stand for an earlier backup, because its name alone decides its
  // age.
  void make_backup_folder(const std::string& name) { fs::create_directories(root() / name); }
  Json auto_backup() { return ok("v2_auto_backup"); }
};

TEST_F(BackupTest, FirstBackupCopiesTheStoreFilesThatExist) {
  ok("v2_projects");  // makes projects.json
  write_history("line\n");
  Json path = auto_backup();
  fs::path folder = root() / "bk-1700000000000";
  EXPECT_EQ(path, folder.string());
  // There is no facts.jsonl in the store yet, and the backup leaves it out instead of making an
  // empty one.
  EXPECT_EQ(names_in(folder), (Names{"history.jsonl", "projects.json"}));
  EXPECT_EQ(read_text(folder / "history.jsonl"), "line\n");
  EXPECT_EQ(read_text(folder / "projects.json"), read_text(projects()));
  // Within the day nothing more is made.
  set_clock(1700000000000 + 1000);
  // A null result means that no backup was due; it is not an error.
  EXPECT_TRUE(auto_backup().is_null());
}

TEST_F(BackupTest, WithNoStoreFilesTheFolderStaysEmpty) {
  EXPECT_EQ(auto_backup(), (root() / "bk-1700000000000").string());
  EXPECT_TRUE(fs::is_empty(root() / "bk-1700000000000"));
}

// An age of exactly 86,400,000 ms still belongs to the day, and one millisecond more makes a
// backup due.
TEST_F(BackupTest, OneDayBoundary) {
  const std::int64_t now = 1700000000000;
  struct Case {
    std::int64_t age;
    bool made;
  } cases[] = {{86'400'000, false}, {86'400'001, true}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.age);
    // Clears the backup made by the previous row, which would otherwise count as today's.
    fs::remove_all(root());
    make_backup_folder("bk-" + std::to_string(now - c.age));
    EXPECT_EQ(!auto_backup().is_null(), c.made);
  }
}

TEST_F(BackupTest, AStampInTheFutureDoesNotBlockBackups) {
  const std::int64_t now = 1700000000000;
  // Simply subtracting this stamp from the clock would give an age of minus five days, and no
  // backup would be made until the clock had caught up.
  make_backup_folder("bk-" + std::to_string(now + 5 * 86'400'000LL));  // the clock was set back
  EXPECT_EQ(auto_backup(), (root() / ("bk-" + std::to_string(now))).string());
  // The backup just made counts as today's.
  set_clock(now + 3600'000);
  EXPECT_TRUE(auto_backup().is_null());
  set_clock(now + 86'400'001);
  EXPECT_FALSE(auto_backup().is_null());
}

TEST_F(BackupTest, RetentionKeepsTheSixNewestEarlierOnes) {
  const std::int64_t day = 86'400'000;
  const std::int64_t now = 1700000000000;
  // The extra millisecond makes the newest of these just over a day old, so a backup is due and
  // retention gets to run.
  for (int i = 1; i <= 9; ++i) make_backup_folder("bk-" + std::to_string(now - i * day - 1));
  make_backup_folder("42");            // a stamp, older than every real one
  make_backup_folder("bk-abc");        // no stamp: left alone
  write_text(root() / "bk-5", "");     // not a folder: left alone
  fs::path outside = env.root() / "outside";
  fs::create_directories(outside / "keep");
  // The stamp 3 would put this link among the oldest backups. If it were treated as one, pruning
  // could remove it or reach into the folder it points to.
  fs::create_directory_symlink(outside, root() / "bk-3");  // a link to a folder is not a backup
  EXPECT_FALSE(auto_backup().is_null());
  // Ten earlier folders carry a stamp: nine real ones and 42. Six stay beside the new backup, so
  // the real ones for i = 7 to 9 and 42 are removed.
  Names expected{"bk-" + std::to_string(now), "bk-3", "bk-5", "bk-abc"};
  for (int i = 1; i <= 6; ++i) expected.push_back("bk-" + std::to_string(now - i * day - 1));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(root()), expected);
  EXPECT_TRUE(fs::is_directory(outside / "keep"));
}

TEST_F(BackupTest, ManualBackupCopiesTheProductFolder) {
  // With no product folder there is nothing to copy, and the command must say so.
  fs::remove_all(env.product_dir());
  EXPECT_EQ(fails("v2_backup", {{"toDir", (env.root() / "out").string()}}), "还没有可备份的数据");

  ok("v2_projects");
  write_text(env.product_dir() / "settings.json", "{}");
  write_text(env.product_dir() / "auth.json", "{\"token\":\"x\"}");
  ::chmod((env.product_dir() / "auth.json").c_str(), 0600);
  auto_backup();
  fs::path outside = env.root() / "outside";
  write_text(outside / "secret.txt", "not ours");
  fs::create_directory_symlink(outside, env.product_dir() / "linked");  // not followed
  fs::create_symlink(env.root() / "missing", env.product_dir() / "broken");  // passed over

  fs::path to = env.root() / "new" / "folder";  // created with its parents
  Json path = ok("v2_backup", {{"toDir", to.string()}});
  fs::path folder = to / "LXR备份_1700000000000";
  EXPECT_EQ(path, folder.string());
  // Neither linked nor broken appears in the copy, and the broken link does not make the backup
  // fail.
  EXPECT_EQ(names_in(folder), (Names{"auth.json", "lxr", "settings.json"}));
  EXPECT_EQ(read_text(folder / "auth.json"), "{\"token\":\"x\"}");
  // The file holds a token, so its copy must stay readable by the owner alone.
  EXPECT_EQ(fs::status(folder / "auth.json").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_text(folder / "lxr" / "projects.json"), read_text(projects()));
  // The automatic backups lie inside the data folder and are copied along with it.
  EXPECT_TRUE(fs::is_directory(folder / "lxr" / "backup" / "bk-1700000000000"));
}

TEST_F(BackupTest, ManualBackupInsideTheProductFolderIsRefused) {
  ok("v2_projects");
  fs::create_directory_symlink(env.data_dir(), env.root() / "alias");
  // The targets are the folder itself, a path below it, one that leaves and re-enters it through
  // "..", and one through a symbolic link. Comparing the path texts would miss the last one, so
  // the real locations have to be compared.
  for (const fs::path& to : {env.product_dir(), env.data_dir() / "x", env.product_dir() / ".." / "Vantorel" / "y",
                             env.root() / "alias" / "z"}) {
    SCOPED_TRACE(to);
    EXPECT_EQ(fails("v2_backup", {{"toDir", to.string()}}), kBackupInsideProduct);
  }
  // The refusal comes before any target folder is created.
  EXPECT_FALSE(fs::exists(env.data_dir() / "x"));
  // A sibling whose name merely begins the same is fine.
  EXPECT_NO_THROW(ok("v2_backup", {{"toDir", (env.appdata() / "Vantorel2").string()}}));
}

TEST_F(BackupTest, ManualBackupReportsTheFirstFailure) {
  ok("v2_projects");
  write_text(env.root() / "file", "");
  // A plain file stands where a parent folder is needed, and the system's own error text is passed
  // on.
  EXPECT_EQ(fails("v2_backup", {{"toDir", (env.root() / "file" / "sub").string()}}), "Not a directory");
}

class ClearTest : public StoreTest {
 protected:
  // Lays out files of each kind: projects, history and facts are to be deleted, auth.json depends
  // on keepAuth, and settings, device id and backups must survive.
  void fill() {
    ok("v2_projects");
    write_history("x\n");
    write_text(env.data_dir() / "facts.jsonl", "y\n");
    write_text(env.product_dir() / "auth.json", "{}");
    write_text(env.product_dir() / "settings.json", "{}");
    write_text(env.data_dir() / "device_id.txt", "ABC");
    fs::create_directories(env.data_dir() / "backup" / "bk-1");
  }
  Names left() { return names_in(env.data_dir()); }
};

TEST_F(ClearTest, KeepAuthBothWays) {
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    fill();
    EXPECT_TRUE(ok("v2_clear_data", {{"keepAuth", keep}}).is_null());
    EXPECT_EQ(left(), (Names{"backup", "device_id.txt"}));
    EXPECT_EQ(fs::exists(env.product_dir() / "auth.json"), keep);
    EXPECT_TRUE(fs::exists(env.product_dir() / "settings.json"));
    // Twice in a row is fine.
    EXPECT_TRUE(ok("v2_clear_data", {{"keepAuth", keep}}).is_null());
  }
  // keepAuth has no default; leaving it out is an error, so the sign-in file is not kept or
  // deleted by accident.
  EXPECT_NE(fails("v2_clear_data", Json::object()).find("invalid args `keepAuth`"), std::string::npos);
}

TEST_F(ClearTest, ClearingWhileTheHistoryIsOpenElsewhere) {
  ok("v2_add_project", {{"name", "店"}, {"url", ""}, {"formType", ""}, {"industry", ""}, {"city", ""}});
  write_history(testing::record_line("a", "p", 1) + "\n");
  // Reading once before the clear gives the store a chance to hold records in memory; stale ones
  // would show up as a wrong count below.
  EXPECT_EQ(ok("v2_records", {{"projectId", ""}}).size(), 1u);
  int reader = ::open(history().c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  ok("v2_clear_data", {{"keepAuth", true}});
  EXPECT_FALSE(fs::exists(history()));
  EXPECT_EQ(ok("v2_records", {{"projectId", ""}}).size(), 0u);
  EXPECT_EQ(ok("v2_stats", {{"projectId", ""}})["total"], 0);
  char c;
  EXPECT_EQ(::read(reader, &c, 1), 1) << "the other reader keeps its copy";
  ::close(reader);
  // The cleared project 店 is gone, and asking for the projects makes the default one anew.
  EXPECT_EQ(ok("v2_projects")[0]["name"], "我的第一个项目");
}

TEST_F(ClearTest, AFailedDeleteIsReported) {
  fill();
  fs::remove(history());
  // Unlinking a folder fails on Linux with the error text expected below.
  write_text(history() / "inside", "");  // a folder with content cannot be unlinked
  EXPECT_EQ(fails("v2_clear_data", {{"keepAuth", false}}), "Is a directory");
  // One failed delete does not stop the others, although the command still reports the error.
  EXPECT_FALSE(fs::exists(projects()));
  EXPECT_FALSE(fs::exists(env.data_dir() / "facts.jsonl"));
  EXPECT_FALSE(fs::exists(env.product_dir() / "auth.json"));
}

// Another process is in the middle of adding a record (it holds the file's lock and has written
// half of its line) when the backup starts: the backup waits for the line to be whole and copies
// it with the rest, whether the history or the facts are being appended to.
TEST_F(BackupTest, AnAppendInProgressIsWaitedOutNotCopiedHalf) {
  for (const char* name : {"history.jsonl", "facts.jsonl"}) {
    SCOPED_TRACE(name);
    const fs::path file = env.data_dir() / name;
    write_text(file, testing::record_line("a", "p", 1) + "\n");
    // The clock does not move between the rounds, so the first round's backup would make the
    // second one not due.
    fs::remove_all(root());
    // The child sends one byte through this pipe once half of its line is written, so the backup
    // cannot start before the append is under way.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto locked = LockedFile::open(file, O_RDWR | O_APPEND);
      const std::string line = testing::record_line("b", "p", 2) + "\n";
      const std::size_t half = line.size() / 2;
      // When the lock could not be taken, ok becomes false, and the later write is skipped before
      // locked is used again.
      bool ok = locked && ::write(locked->fd(), line.data(), half) == static_cast<ssize_t>(half);
      // The byte is sent even after a failed write, so the parent is not left waiting in read.
      ok = ::write(ready[1], "x", 1) == 1 && ok;
      ::usleep(300'000);
      ok = ok && ::write(locked->fd(), line.data() + half, line.size() - half) == static_cast<ssize_t>(line.size() - half);
      ::_exit(ok ? 0 : 1);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    auto folder = run_auto_backup();
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(folder);
    // The child has ended by now and the file is complete, so equal contents mean the copy holds
    // both halves of the line.
    EXPECT_EQ(read_text(*folder / name), read_text(file));
  }
}

// The user adds records while the day's backup copies history.jsonl (start-up backs up on a worker
// while the page may add records): here other processes append large records through the store,
// as fast as they can, while backups are made one after another. Every copy holds whole lines
// only, and is the file as it stood at one moment: a beginning of the file as it is afterwards.
TEST_F(BackupTest, TheHistoryCopyHoldsWholeLinesWhileRecordsAreAdded) {
  constexpr int kAppenders = 2, kRecords = 60;
  // Lines that span many pages of one write.
  auto big_record = [](const std::string& id) {
    // A question of 128 KiB makes each line far longer than a page, which gives an unguarded copy
    // a good chance of ending inside one.
    return *record_from_json(testing::record_line(id, "p", 1, true, false, std::string(128 * 1024, 'q')));
  };

  {
    // The seeds make sure that the first copy is not empty. The block destroys this store before
    // the forks, so the children do not inherit it.
    HistoryStore seed;
    for (int i = 0; i < 20; ++i) ASSERT_EQ(seed.append(big_record("seed" + std::to_string(i))), std::nullopt);
  }
  std::vector<pid_t> appenders;
  for (int a = 0; a < kAppenders; ++a) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      HistoryStore theirs;  // a store of its own, as another copy of the program has
      int failures = 0;
      // append returns an error or nothing, so a value counts as a failure. The exit status
      // carries the count, at most 60, which fits into its eight bits.
      for (int i = 0; i < kRecords; ++i)
        if (theirs.append(big_record("w" + std::to_string(a) + "-" + std::to_string(i)))) ++failures;
      ::_exit(failures);
    }
    appenders.push_back(pid);
  }
  std::vector<int> status(kAppenders, -1);
  // Collects finished children without blocking and tells whether one is still at work. A status
  // of -1 marks a child not yet collected, since a clean exit is 0, and keeps it from being waited
  // for twice.
  auto running = [&] {
    bool any = false;
    for (int a = 0; a < kAppenders; ++a) {
      if (status[a] != -1) continue;
      int st = 0;
      if (::waitpid(appenders[a], &st, WNOHANG) == appenders[a]) status[a] = st;
      else any = true;
    }
    return any;
  };
  int copies = 0;
  // busy is read before the copy is made, so at least one copy is taken after both appenders have
  // ended. Should they finish early, the loop still goes on to five copies.
  for (bool busy = true; busy || copies < 5; ++copies) {
    busy = running();
    // Without this the backup of the previous pass would count as today's and nothing would be
    // returned.
    fs::remove_all(root());
    auto folder = run_auto_backup();
    ASSERT_TRUE(folder);
    std::string copy = read_text(*folder / "history.jsonl");
    ASSERT_FALSE(copy.empty());
    ASSERT_EQ(copy.back(), '\n') << "copy " << copies << " ends inside a line";
    for (std::size_t pos = 0; pos < copy.size();) {
      std::size_t lf = copy.find('\n', pos);
      ASSERT_TRUE(record_from_json(std::string_view(copy).substr(pos, lf - pos))) << "copy " << copies << " at " << pos;
      pos = lf + 1;
    }
    // The file is read after the copy was made and has only grown since, so the copy must equal
    // its first copy.size() bytes.
    std::string now = history_bytes();
    ASSERT_EQ(now.compare(0, copy.size(), copy), 0) << "copy " << copies << " is not the file as it stood";
  }
  for (int a = 0; a < kAppenders; ++a) {
    if (status[a] == -1) ::waitpid(appenders[a], &status[a], 0);
    EXPECT_TRUE(WIFEXITED(status[a]) && WEXITSTATUS(status[a]) == 0) << "appender " << a << " saw failures";
  }
  EXPECT_GE(copies, 5);
}

}  // namespace
}  // namespace vantorel::store
