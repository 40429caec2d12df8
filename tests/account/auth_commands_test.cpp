// auth.json and the account commands, through the dispatcher.
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include "account/secret_box.h"
#include "account_fixture.h"

namespace fs = std::filesystem;

namespace vantorel::testing {
namespace {

using AuthCommands = AccountTest;

Json parse(const char* text) { return Json::parse(text); }

// However damaged the file is, the three reading commands must succeed and fall back to defaults.
// Damage to one field costs that field alone: with an empty token the e-mail and refresh token are
// still returned. A file that cannot be taken as a JSON object loses everything. The last two rows
// hold a usable token "t", so their empty result shows that the whole file was turned down for its
// depth or its size.
TEST_F(AuthCommands, StoredFilesReadTolerantly) {
  struct Row {
    const char* name;
    std::string file;  // empty: no file
    std::string token;
    // saved_at comes back just as stored, even as a string or an object, while an expiry of -5 or
    // 1.5 reads as 0.
    Json status, refresh;
  } rows[] = {
      {"no file", "", "", parse(R"({"logged_in":false})"),
       parse(R"({"email":"","expires_at":0,"refresh_token":""})")},
      {"not JSON", "{token", "", parse(R"({"logged_in":false})"),
       parse(R"({"email":"","expires_at":0,"refresh_token":""})")},
      {"an array", R"(["token"])", "", parse(R"({"logged_in":false})"),
       parse(R"({"email":"","expires_at":0,"refresh_token":""})")},
      {"empty token", R"({"token":"","email":"a@b","refresh_token":"r","expires_at":9})", "",
       parse(R"({"logged_in":false})"), parse(R"({"email":"a@b","expires_at":9,"refresh_token":"r"})")},
      {"number token", R"({"token":5,"email":"a@b"})", "", parse(R"({"logged_in":false})"),
       parse(R"({"email":"a@b","expires_at":0,"refresh_token":""})")},
      {"clear legacy values", R"({"token":"tok","email":"a@b","saved_at":7,"refresh_token":"ref","expires_at":3307})",
       "tok", parse(R"({"email":"a@b","logged_in":true,"saved_at":7})"),
       parse(R"({"email":"a@b","expires_at":3307,"refresh_token":"ref"})")},
      {"saved_at a string, email a number", R"({"token":"t","email":1,"saved_at":"x","x":[1]})", "t",
       parse(R"({"email":"","logged_in":true,"saved_at":"x"})"),
       parse(R"({"email":"","expires_at":0,"refresh_token":""})")},
      {"saved_at an object kept as stored", R"({"token":"t","saved_at":{"z":1,"a":2}})", "t",
       parse(R"({"email":"","logged_in":true,"saved_at":{"z":1,"a":2}})"),
       parse(R"({"email":"","expires_at":0,"refresh_token":""})")},
      {"no saved_at", R"({"token":"t"})", "t", parse(R"({"email":"","logged_in":true,"saved_at":0})"),
       parse(R"({"email":"","expires_at":0,"refresh_token":""})")},
      {"negative expiry", R"({"expires_at":-5})", "", parse(R"({"logged_in":false})"),
       parse(R"({"email":"","expires_at":0,"refresh_token":""})")},
      {"fractional expiry", R"({"expires_at":1.5})", "", parse(R"({"logged_in":false})"),
       parse(R"({"email":"","expires_at":0,"refresh_token":""})")},
      {"sealed value that does not open", R"({"token":"vtl1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})", "",
       parse(R"({"logged_in":false})"), parse(R"({"email":"","expires_at":0,"refresh_token":""})")},
      {"nested too deep", R"({"token":"t","x":)" + std::string(5000, '[') + std::string(5000, ']') + "}", "",
       parse(R"({"logged_in":false})"), parse(R"({"email":"","expires_at":0,"refresh_token":""})")},
      {"larger than any real file", R"({"token":"t","pad":")" + std::string(2 << 20, 'x') + "\"}", "",
       parse(R"({"logged_in":false})"), parse(R"({"email":"","expires_at":0,"refresh_token":""})")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears what the row before left behind, so that no row reads its predecessor's file.
    fs::remove(auth_path());
    if (!row.file.empty()) write_text(auth_path(), row.file);
    EXPECT_EQ(call_ok("auth_token"), row.token);
    // The dumped text is compared because Json equality is looser about numbers: 0 equals 0.0 but
    // is written differently.
    EXPECT_EQ(call_ok("auth_status").dump(), row.status.dump());
    EXPECT_EQ(call_ok("auth_get_refresh").dump(), row.refresh.dump());
  }
  // A folder in the file's place reads as no file.
  fs::remove(auth_path());
  // The last row's file has to be gone by now, since a folder cannot be created over it.
  fs::create_directories(auth_path());
  EXPECT_EQ(call_ok("auth_status").dump(), R"({"logged_in":false})");
}

// Follows one account through full save, token-only save, full save with an empty refresh token,
// and logout. Each step starts from the file the step before left, so their order matters.
TEST_F(AuthCommands, SavesWriteASortedPrivateFileWithSealedTokens) {
  call_ok("auth_save_full", {{"token", "access-1"}, {"email", "me@x.cn"}, {"refreshToken", "refresh-1"}});
  const std::string bytes = auth_bytes();
  // The match covers the whole file, so it fixes the key order, the two-space indent and the
  // missing final line feed. The e-mail stays readable and both tokens carry the sealed prefix.
  // The two groups catch expires_at and saved_at.
  std::regex layout(
      "\\{\n  \"email\": \"me@x\\.cn\",\n  \"expires_at\": (\\d+),\n  \"refresh_token\": \"vtl1:[A-Za-z0-9+/=]+\",\n"
      "  \"saved_at\": (\\d+),\n  \"token\": \"vtl1:[A-Za-z0-9+/=]+\"\n\\}");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(bytes, m, layout)) << bytes;
  // A token counts as good for 3300 seconds, or 55 minutes, from the save: saved at 1000, it
  // expires at 4300.
  EXPECT_EQ(std::stoll(m[1]), std::stoll(m[2]) + 3300);
  // Five seconds of slack cover the time between the save and this check.
  EXPECT_NEAR(static_cast<double>(std::stoll(m[2])), static_cast<double>(std::time(nullptr)), 5);
  EXPECT_EQ(bytes.find("access-1"), std::string::npos);
  EXPECT_EQ(bytes.find("refresh-1"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(auth_path().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(call_ok("auth_token"), "access-1");
  EXPECT_EQ(call_ok("auth_get_refresh").at("refresh_token"), "refresh-1");

  // A save without a refresh token keeps the stored one; a full save replaces it, even with "".
  call_ok("auth_save_token", {{"token", "access-2"}, {"email", ""}});
  EXPECT_EQ(call_ok("auth_token"), "access-2");
  // The expiry is taken from the file because it depends on the clock. The empty e-mail shows that
  // the save overwrites that field and carries over the refresh token alone.
  EXPECT_EQ(call_ok("auth_get_refresh").dump(),
            Json({{"email", ""}, {"expires_at", auth_json().at("expires_at")}, {"refresh_token", "refresh-1"}}).dump());
  call_ok("auth_save_full", {{"token", "access-3"}, {"email", "e"}, {"refreshToken", ""}});
  // The empty string is not sealed, so "no refresh token" can be seen in the file itself.
  EXPECT_EQ(auth_json().at("refresh_token"), "") << "an empty token is stored as the empty string";
  EXPECT_EQ(call_ok("auth_status").at("logged_in"), true);

  // Logging out removes the file; the next save has no refresh token to keep.
  call_ok("auth_save_full", {{"token", "a"}, {"email", "e"}, {"refreshToken", "r"}});
  EXPECT_EQ(call_ok("auth_logout"), nullptr);
  EXPECT_FALSE(fs::exists(auth_path()));
  EXPECT_EQ(call_ok("auth_logout"), nullptr) << "no file is no error";
  call_ok("auth_save_token", {{"token", "b"}, {"email", "e"}});
  EXPECT_EQ(call_ok("auth_get_refresh").at("refresh_token"), "");

  // Goes to the dispatcher directly, since call_ok would count the expected failure against the
  // test. The argument is named refreshToken although the file's key is refresh_token.
  auto missing = app.dispatcher().call("auth_save_full", Json{{"token", "a"}, {"email", "e"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error,
            "invalid args `refreshToken` for command `auth_save_full`: command auth_save_full missing required key "
            "refreshToken");
}

// A file with clear tokens has to stay readable, and the next save has to seal both tokens,
// including the refresh token that the caller does not pass.
TEST_F(AuthCommands, LegacyClearFileIsReadThenSealedByTheNextSave) {
  write_text(auth_path(),
             R"({"token":"legacy-access","refresh_token":"legacy-refresh","email":"a@b","saved_at":1,"extra":true})");
  // Starts from a mode wider than 0600, so the last check proves that the save sets the mode and
  // does not keep the old one.
  fs::permissions(auth_path(), fs::perms(0644));
  EXPECT_EQ(call_ok("auth_status").dump(), R"({"email":"a@b","logged_in":true,"saved_at":1})");

  // Saves the same access token again, so a later read cannot tell old from new; only the file's
  // bytes show that it is now sealed.
  call_ok("auth_save_token", {{"token", "legacy-access"}, {"email", "a@b"}});
  const std::string bytes = auth_bytes();
  EXPECT_EQ(bytes.find("legacy-access"), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find("legacy-refresh"), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find("extra"), std::string::npos) << "unknown keys are dropped";
  EXPECT_EQ(call_ok("auth_token"), "legacy-access");
  EXPECT_EQ(call_ok("auth_get_refresh").at("refresh_token"), "legacy-refresh");
  EXPECT_EQ(fs::status(auth_path()).permissions(), fs::perms(0600));
}

// Covers two separate failures, one while sealing and one while replacing the file. In both the
// caller gets an error and what stood at the path stays.
TEST_F(AuthCommands, ASaveThatCannotSealOrWriteFailsAndWritesNothing) {
  call_ok("auth_save_full", {{"token", "kept"}, {"email", "e"}, {"refreshToken", "r"}});
  const std::string before = auth_bytes();

  // A master key that others could read: refused, and nothing is written in clear instead.
  const fs::path key = *master_key_path();
  // The save above had to seal two tokens, so the key file exists and its mode can be changed.
  fs::permissions(key, fs::perms(0644));
  auto r = app.dispatcher().call("auth_save_token", Json{{"token", "new-secret"}, {"email", "e"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "cannot protect the secret: the master key file " + key.string() +
                         " is open to other users (mode 0644); it must be 0600");
  // Equal bytes show that the old account survived and that the new token was not written in any
  // form.
  EXPECT_EQ(auth_bytes(), before);
  // With the key usable again, the next save gets past sealing and fails at the file.
  fs::permissions(key, fs::perms(0600));

  // A save that cannot replace the file reports the system's text and keeps the old file.
  fs::remove(auth_path());
  // A folder at the target path cannot be replaced by a file, which gives a write failure that
  // does not depend on the user's permissions.
  fs::create_directories(auth_path() / "x");
  r = app.dispatcher().call("auth_save_full", Json{{"token", "t"}, {"email", "e"}, {"refreshToken", "r"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Is a directory");
  EXPECT_TRUE(fs::is_directory(auth_path()));
  // The temporary file of the failed save must not stay behind in the product folder.
  for (const auto& e : fs::directory_iterator(env.product_dir()))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

// Eight threads make five saves each, all without a refresh token, so each of the 40 saves has to
// carry over the stored one. One save that read a missing or half-written file would lose
// "keep-me" for good.
TEST_F(AuthCommands, ConcurrentSavesNeverInterleaveOrLoseTheRefreshToken) {
  call_ok("auth_save_full", {{"token", "t0"}, {"email", "e"}, {"refreshToken", "keep-me"}});
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      // A failed ASSERT returns from this lambda alone, so it ends its own thread's saves while
      // the others go on.
      for (int i = 0; i < 5; ++i)
        ASSERT_EQ(write_auth_file("t" + std::to_string(t) + "-" + std::to_string(i), "e", std::nullopt), std::nullopt);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(call_ok("auth_get_refresh").at("refresh_token"), "keep-me");
  // Whichever thread saves last, that save is its own fifth, with i = 4. "t3-2" could not remain,
  // because "t3-4" is written after it.
  EXPECT_TRUE(std::regex_match(call_ok("auth_token").get<std::string>(), std::regex("t[0-7]-4")));
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(env.product_dir())) entries += e.path().filename() == "auth.json" ? 1 : 0;
  EXPECT_EQ(entries, 1u);
}

TEST_F(AuthCommands, DeviceInfoNamesTheDataFolderDeviceId) {
  Json first = call_ok("v2_device_info");
  // These 24 characters end at the "d" of device_id, which fixes the key order without knowing the
  // id.
  EXPECT_EQ(first.dump().substr(0, 24), R"({"backend":"fnv1a-64","d)");
  EXPECT_TRUE(std::regex_match(first.at("device_id").get<std::string>(), std::regex("[0-9A-F]{16}")));
  // A second call has to return the same id, not make a new one.
  EXPECT_EQ(call_ok("v2_device_info"), first);
  // Only the first 16 characters are compared, so whatever follows the id in the file is left
  // open.
  EXPECT_EQ(read_text(env.data_dir() / "device_id.txt").substr(0, 16), first.at("device_id"));
}

}  // namespace
}  // namespace vantorel::testing
