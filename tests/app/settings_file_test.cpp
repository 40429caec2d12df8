// settings.json through settings_get and settings_set: the defaults, the one-time migration, the
// merge of a patch, the sorted written form, and files that must not be trusted.
#include <sys/stat.h>

#include "app/app_prefs.h"
#include "app/close_prompt.h"
#include "app/main_window.h"
#include "app/settings_file.h"
#include "program_files_fixture.h"

namespace vantorel::testing {
namespace {

// Compact text with sorted keys, compared byte for byte with the replies. It carries no
// migrated_v2, which matters once defaults have been saved: the next load then finds no marker and
// migrates.
const char* kDefaults =
    R"({"auto_backup":true,"auto_close_tab":true,"autostart":true,"backup_keep":7,"close_action":"ask",)"
    R"("collect_gap_sec":45,"remind_on":true,"remind_time":"09:00","start_minimized":false})";

// Works on settings.json in the product folder, which does not exist until a test stores the file
// or a save creates it. file_text() gives the exact bytes, stored() the same content without its
// layout.
class SettingsTest : public ProgramFilesTest {
 protected:
  std::filesystem::path file() const { return env.product_dir() / "settings.json"; }
  bool file_exists() const { return std::filesystem::exists(file()); }
  std::string file_text() const { return read_text(file()); }
  void store(const std::string& text) { write_text(file(), text); }
  // The settings the file holds now, in compact form.
  std::string stored() const { return Json::parse(file_text()).dump(); }
};

TEST_F(SettingsTest, WithoutAFileTheDefaultsAreRepliedAndNothingIsWritten) {
  EXPECT_EQ(reply("settings_get"), kDefaults);
  EXPECT_FALSE(std::filesystem::exists(env.product_dir())) << "loading creates no folder";
}

TEST_F(SettingsTest, MigrationRunsOnceForFilesWithoutItsMarker) {
  // A file without the key migrated_v2 gets autostart true, collect_gap_sec 45 and the marker; its
  // other keys stay, and no further defaults are filled in. Only the presence of the key counts,
  // so false and null stop the migration too. The reply is sorted at every depth even when the
  // file is left unsorted.
  struct Case {
    const char* name;
    std::string file;
    std::string reply;
    bool rewritten;  // else the file keeps its bytes
  } cases[] = {
      {"older file", R"({"autostart":false,"collect_gap_sec":90})",
       R"({"autostart":true,"collect_gap_sec":45,"migrated_v2":true})", true},
      {"other keys kept", R"({"theme":"light","collect_gap_sec":"x"})",
       R"({"autostart":true,"collect_gap_sec":45,"migrated_v2":true,"theme":"light"})", true},
      {"null file", "null", R"({"autostart":true,"collect_gap_sec":45,"migrated_v2":true})", true},
      {"empty object", "{}", R"({"autostart":true,"collect_gap_sec":45,"migrated_v2":true})", true},
      {"marker false", R"({"autostart":false,"collect_gap_sec":90,"migrated_v2":false})",
       R"({"autostart":false,"collect_gap_sec":90,"migrated_v2":false})", false},
      {"marker null", R"({"autostart":false,"migrated_v2":null})", R"({"autostart":false,"migrated_v2":null})", false},
      {"unsorted file", "{\"z\": 1,\n\"a\": {\"y\": 2, \"b\": 3}, \"migrated_v2\": true}",
       R"({"a":{"b":3,"y":2},"migrated_v2":true,"z":1})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store(c.file);
    EXPECT_EQ(reply("settings_get"), c.reply);
    if (c.rewritten) {
      EXPECT_EQ(stored(), c.reply);
      // Comparing the bytes before and after a second load shows that the migration writes just
      // once.
      std::string after = file_text();
      EXPECT_EQ(reply("settings_get"), c.reply) << "the second load changes nothing";
      EXPECT_EQ(file_text(), after);
    } else {
      EXPECT_EQ(file_text(), c.file);
    }
  }
}

TEST_F(SettingsTest, FilesThatHoldNoSettingsGiveTheDefaultsAndStayUntilTheNextSave) {
  // 100000 open brackets would exhaust the stack of a parser that recurses without a limit. The
  // load has to refuse such a file and not crash.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Several cases hold migrated_v2 and would be valid but for one flaw. If one were accepted, the
  // reply would show its content and not the defaults.
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"not JSON", "autostart=false"},
      {"empty", ""},
      {"array", R"([{"autostart":false}])"},
      {"number", "42"},
      {"string", R"("settings")"},
      {"boolean", "true"},
      {"byte-order mark", "\xEF\xBB\xBF{\"migrated_v2\":true}"},
      {"repeated key", R"({"migrated_v2":true,"theme":"a","theme":"b"})"},
      {"trailing text", R"({"migrated_v2":true} x)"},
      {"not UTF-8", "{\"migrated_v2\":true,\"theme\":\"\xff\"}"},
      {"nested far too deep", "{\"migrated_v2\":true,\"x\":" + deep + "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store(c.file);
    EXPECT_EQ(reply("settings_get"), kDefaults);
    EXPECT_EQ(file_text(), c.file) << "a bad file is not replaced by loading";
  }
  // The file still holds the last bad case. The patch is therefore applied to the defaults, and
  // the save replaces the file with the result.
  Json after = value("settings_set", {{"patch", {{"theme", "dark"}}}});
  EXPECT_EQ(after["theme"], "dark");
  EXPECT_EQ(stored(), after.dump()) << "the next save replaces the bad file";
}

TEST_F(SettingsTest, OnlyARegularFileUnderTheCapIsRead) {
  std::filesystem::create_directories(env.product_dir());
  // Opening a FIFO for reading normally blocks until a writer appears, so a load that did not look
  // at the file type first would hang the test.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  EXPECT_EQ(reply("settings_get"), kDefaults) << "a FIFO is not waited on";
  // The FIFO has to go before the next store(), which would otherwise write into it.
  std::filesystem::remove(file());

  // Valid JSON with the marker, so nothing but its size can make the load refuse it. The text
  // around the padding adds 29 bytes, which puts the file just over the cap.
  std::string big = R"({"migrated_v2":true,"pad":")" + std::string(kSettingsFileCap, 'x') + "\"}";
  store(big);
  EXPECT_EQ(reply("settings_get"), kDefaults);
  EXPECT_EQ(std::filesystem::file_size(file()), big.size());
}

TEST_F(SettingsTest, PatchesReplaceWholeValuesOfTheKeysTheyName) {
  // The marker is included so that loading the file does not migrate it and change values behind
  // the patch.
  const std::string base = R"({"migrated_v2":true,"theme":"dark","ui":{"a":1,"b":[1,2]}})";
  // A named key gets the new value whole: "ui" loses its old a and b, and null is stored as a
  // value and does not remove the key. A patch that is not an object succeeds and changes nothing.
  // Sorting by bytes puts "Beta" before "alpha", since capitals have the lower codes.
  struct Case {
    const char* name;
    std::string patch;  // JSON text of the argument
    std::string result;
  } cases[] = {
      {"new key", R"({"console_mode":"embed"})",
       R"({"console_mode":"embed","migrated_v2":true,"theme":"dark","ui":{"a":1,"b":[1,2]}})"},
      {"nested object replaces, not merges", R"({"ui":{"c":{"d":[true,null]}}})",
       R"({"migrated_v2":true,"theme":"dark","ui":{"c":{"d":[true,null]}}})"},
      {"array value", R"({"theme":[3,"x",{"k":1}]})", R"({"migrated_v2":true,"theme":[3,"x",{"k":1}],"ui":{"a":1,"b":[1,2]}})"},
      {"other type", R"({"ui":false})", R"({"migrated_v2":true,"theme":"dark","ui":false})"},
      {"null value", R"({"theme":null})", R"({"migrated_v2":true,"theme":null,"ui":{"a":1,"b":[1,2]}})"},
      {"keys sorted by bytes", R"({"zeta":1,"Beta":{"y":1,"x":2},"alpha":2})",
       R"({"Beta":{"x":2,"y":1},"alpha":2,"migrated_v2":true,"theme":"dark","ui":{"a":1,"b":[1,2]},"zeta":1})"},
      {"patch null", "null", base},
      {"patch number", "5", base},
      {"patch array", R"([{"theme":"light"}])", base},
      {"patch string", R"("theme")", base},
      {"empty patch", "{}", base},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store(base);
    // The reply, the file and a later load must all agree. The patch is spliced in as text, so
    // each case can be any JSON value.
    EXPECT_EQ(reply("settings_set", Json::parse(R"({"patch":)" + c.patch + "}")), c.result);
    EXPECT_EQ(stored(), c.result);
    EXPECT_EQ(reply("settings_get"), c.result);
  }
}

TEST_F(SettingsTest, APatchOnAFreshInstallIsStoredWithoutTheMarkerAndMigratedAtTheNextLoad) {
  Json after = value("settings_set", {{"patch", {{"theme", "light"}, {"autostart", false}}}});
  Json expected = Json::parse(kDefaults);
  expected["theme"] = "light";
  expected["autostart"] = false;
  // The expected object got its new key appended, so it passes through SortedJson to have the key
  // order of the reply.
  EXPECT_EQ(after.dump(), Json(SortedJson(expected)).dump());
  EXPECT_FALSE(Json::parse(file_text()).contains("migrated_v2"));

  // The save left the file without the marker, so this load migrates it: autostart returns to
  // true, while theme, which the migration does not touch, survives.
  Json loaded = value("settings_get");
  EXPECT_EQ(loaded["autostart"], true) << "the migration undoes the patch";
  EXPECT_EQ(loaded["migrated_v2"], true);
  EXPECT_EQ(loaded["theme"], "light");
}

TEST_F(SettingsTest, WhatAPatchStoresIsReadBack) {
  // A depth of 200 must still be stored and read, in contrast to the 100000 levels refused above.
  std::string deep = std::string(200, '[') + std::string(200, ']');
  // The edges of the number types: 2^64 - 1 is the largest unsigned and -2^63 the smallest signed
  // 64-bit integer. Passing through a double would change the first. The text case has a NUL, a
  // control character, a quote, a backslash and a four-byte character.
  for (const std::string& patch : {std::string(R"({"big":18446744073709551615,"neg":-9223372036854775808})"),
                                   std::string(R"({"float":1e300,"small":-0.5})"), R"({"deep":)" + deep + "}",
                                   std::string(R"({"text":"\u0000\u001f\"\\ 二 😀"})")}) {
    SCOPED_TRACE(patch);
    // Each patch starts from the defaults. They already have the autostart and collect_gap_sec
    // values the migration sets, so the marker is all that the next load adds.
    std::filesystem::remove(file());
    std::string stored_reply = reply("settings_set", Json::parse(R"({"patch":)" + patch + "}"));
    Json expected = Json::parse(stored_reply);
    expected["migrated_v2"] = true;
    EXPECT_EQ(reply("settings_get"), Json(SortedJson(expected)).dump()) << "the stored values survive the next load";
  }
}

TEST_F(SettingsTest, WrittenFormIsIndentedSortedAndEndsAtTheBrace) {
  store(R"({"migrated_v2":true})");
  // The keys are given as z, e, a and must be written in sorted order. Empty containers stay on
  // one line, other text than ASCII is written as it is, and no line break follows the last brace.
  reply("settings_set", {{"patch", {{"ui", {{"z", Json::array({1, "二"})}, {"e", Json::object()}, {"a", Json::array()}}}}}});
  EXPECT_EQ(file_text(),
            "{\n"
            "  \"migrated_v2\": true,\n"
            "  \"ui\": {\n"
            "    \"a\": [],\n"
            "    \"e\": {},\n"
            "    \"z\": [\n"
            "      1,\n"
            "      \"二\"\n"
            "    ]\n"
            "  }\n"
            "}");
}

// "close_action" in the settings commands is the close choice of app.prefs.json: a patch stores or
// removes it, and every reply tells what the file holds.
TEST_F(SettingsTest, CloseActionIsTheStoredCloseChoice) {
  // The choice lies beside the program, not in the product folder with settings.json, and its
  // written form does end with a line break.
  const std::filesystem::path prefs = env.exe_dir() / "app.prefs.json";
  const std::string kTray = "{\n  \"closeAction\": \"tray\"\n}\n", kExit = "{\n  \"closeAction\": \"exit\"\n}\n";
  const char* kNone = nullptr;
  // Only "exit", "tray" and "ask" have an effect on app.prefs.json. Other values leave it as it
  // was, and the reply tells the stored choice and not the one in the patch. A file with an
  // unusable value is reported as "ask" but not rewritten.
  struct Case {
    const char* name;
    const char* prefs_before;  // nullptr: no app.prefs.json
    Json patch;
    const char* prefs_after;   // nullptr: no app.prefs.json
    const char* replied;       // the reply's close_action
  } cases[] = {
      {"exit chosen", kNone, {{"close_action", "exit"}}, kExit.c_str(), "exit"},
      {"tray over exit", kExit.c_str(), {{"close_action", "tray"}}, kTray.c_str(), "tray"},
      {"ask removes the choice", kExit.c_str(), {{"close_action", "ask"}}, kNone, "ask"},
      {"ask without a choice", kNone, {{"close_action", "ask"}}, kNone, "ask"},
      {"an unusable choice is not stored", kTray.c_str(), {{"close_action", "Exit"}}, kTray.c_str(), "tray"},
      {"a number is not stored", kTray.c_str(), {{"close_action", 1}}, kTray.c_str(), "tray"},
      {"another key tells the stored choice", kExit.c_str(), {{"theme", "dark"}}, kExit.c_str(), "exit"},
      {"an unusable file counts as none", R"({"closeAction":"Tray"})", {{"theme", "dark"}},
       R"({"closeAction":"Tray"})", "ask"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file());
    std::filesystem::remove(prefs);
    if (c.prefs_before) write_text(prefs, c.prefs_before);
    Json after = value("settings_set", {{"patch", c.patch}});
    EXPECT_EQ(after["close_action"], c.replied);
    if (c.prefs_after) EXPECT_EQ(read_text(prefs), c.prefs_after);
    else EXPECT_FALSE(std::filesystem::exists(prefs));
    EXPECT_EQ(value("settings_get")["close_action"], c.replied);
    // This holds for unusable values too: after a patch with "Exit" settings.json says "Exit",
    // while the reply says "tray".
    if (c.patch.contains("close_action"))
      EXPECT_EQ(Json::parse(file_text())["close_action"], c.patch["close_action"]) << "settings.json keeps its copy";
  }

  // The prompt's answer is what the settings tell, whatever settings.json's copy says.
  store(R"({"close_action":"exit","migrated_v2":true})");
  write_text(prefs, kTray);
  EXPECT_EQ(value("settings_get")["close_action"], "tray");
  // Without app.prefs.json the answer is "ask", although settings.json still says "exit".
  std::filesystem::remove(prefs);
  EXPECT_EQ(value("settings_get")["close_action"], "ask");
  store(R"({"migrated_v2":true})");
  EXPECT_EQ(reply("settings_get"), R"({"migrated_v2":true})") << "settings that never named the key stay without it";
  write_text(prefs, kExit);
  EXPECT_EQ(reply("settings_get"), R"({"close_action":"exit","migrated_v2":true})");

  // A save that fails changes no choice; "ask" brings the prompt back.
  std::filesystem::remove(file());
  // A folder with something in it cannot be replaced by the new file, so the save fails. The
  // stored choice must still be "exit" afterwards, which means it may be removed only once
  // settings.json has been written.
  std::filesystem::create_directories(file() / "inner");
  fails("settings_set", {{"patch", {{"close_action", "ask"}}}});
  EXPECT_EQ(read_close_action(), "exit");
  std::filesystem::remove_all(file());
  // The close request needs a main window. With the choice removed by the patch, it must open one
  // dialog and not quit, as the old "exit" would have done.
  shell.create_window(main_window_spec(true));
  value("settings_set", {{"patch", {{"close_action", "ask"}}}});
  EXPECT_TRUE(on_close_request(app, "main"));
  EXPECT_EQ(shell.dialogs.size(), 1u);
  EXPECT_FALSE(shell.quit_code);
}

TEST_F(SettingsTest, ArgumentAndSaveErrors) {
  EXPECT_EQ(fails("settings_set"),
            "invalid args `patch` for command `settings_set`: command settings_set missing required key patch");
  EXPECT_FALSE(file_exists()) << "a failed argument writes nothing";

  // A folder where the file belongs: the save fails with the system's text and nothing is replaced.
  std::filesystem::create_directories(file() / "inner");
  EXPECT_EQ(fails("settings_set", {{"patch", {{"theme", "dark"}}}}), "Is a directory");
  EXPECT_TRUE(std::filesystem::is_directory(file() / "inner"));
  // The one entry is the folder named settings.json itself; a temporary file left by the failed
  // save would make it two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(env.product_dir()), {}), 1)
      << "no temporary file is left behind";
}

}  // namespace
}  // namespace vantorel::testing
