// The secret box: sealing and opening, refusals, and the master key file's checks.
#include "account/secret_box.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#include "account/master_key.h"
#include "support/temp_env.h"

namespace fs = std::filesystem;

namespace vantorel {
namespace {

using testing::TempEnv;

// One text covers an altered value, a wrong purpose and a wrong key, because a failed
// authentication does not tell which of them it was.
const char kNotOpen[] =
    "the protected value does not open: it was altered, protected for another purpose or under another user's key";

class SecretBoxTest : public ::testing::Test {
 protected:
  // The expected default path, written out here on purpose; a test below compares it with what
  // `master_key_path()` returns.
  fs::path key_file() const { return env_.home() / ".local/state/vantorel/master.key"; }
  TempEnv env_;
};

TEST_F(SecretBoxTest, SealedValuesOpenForTheirPurposeOnly) {
  // The last entry is 100000 + 1 + 4 = 100005 bytes with a zero byte inside, so a length taken
  // from a C string would lose its tail.
  const std::string secrets[] = {"", "a", "eyJhbGciOiJIUzI1NiJ9.e30.sig", "密码 with ümlaut\n\t\"",
                                 std::string(100000, 'x') + std::string(1, '\0') + "tail"};
  for (const std::string& secret : secrets) {
    SCOPED_TRACE(secret.substr(0, 20));
    SecretResult sealed = seal_secret(kPurposeAuthFile, secret);
    // An assert, not an expect: the lines after it dereference `sealed.value`.
    ASSERT_TRUE(sealed) << sealed.error;
    EXPECT_TRUE(is_sealed_text(*sealed.value));
    if (secret.size() > 8) {  // a short text can turn up in base64 by chance
      EXPECT_EQ(sealed.value->find(secret), std::string::npos);
    }
    EXPECT_EQ(open_secret(kPurposeAuthFile, *sealed.value).value, secret);
    EXPECT_EQ(read_stored_secret(kPurposeAuthFile, *sealed.value).value, secret);

    // Same key, same text, other purpose: the purpose takes part in the sealing, so a value cannot
    // be moved from one use to another.
    SecretResult other = open_secret(kPurposeWordPress, *sealed.value);
    EXPECT_FALSE(other);
    EXPECT_EQ(other.error, kNotOpen);
  }
  // A fresh nonce every time: the same secret never gives the same text twice.
  EXPECT_NE(seal_secret(kPurposeAuthFile, "same").value, seal_secret(kPurposeAuthFile, "same").value);
}

TEST_F(SecretBoxTest, DamagedTextsAreRefusedWithAClearError) {
  const std::string good = *seal_secret(kPurposeAuthFile, "token-value").value;
  std::string flipped = good;
  // Picks a different letter that is still valid base64, so the text decodes and the change is
  // only found when the value is opened. The offset of 20 lies behind the 16 characters that hold
  // the nonce.
  flipped[kSealedPrefix.size() + 20] = flipped[kSealedPrefix.size() + 20] == 'A' ? 'B' : 'A';

  // The errors show which check stops a text. Cutting 4 characters removes a whole base64 block,
  // so decoding works and opening fails. Cutting 1 leaves a broken block, and decoding fails.
  // Keeping 16 characters leaves 12 bytes, the nonce alone, which is too short to open.
  struct Row {
    const char* name;
    std::string text;
    std::string error;
  } rows[] = {
      {"one character changed", flipped, kNotOpen},
      {"last block cut", good.substr(0, good.size() - 4), kNotOpen},
      {"cut to the nonce", good.substr(0, kSealedPrefix.size() + 16), "the protected value is truncated"},
      {"prefix alone", std::string(kSealedPrefix), "the protected value is truncated"},
      {"cut inside a block", good.substr(0, good.size() - 1), "the protected value is damaged (not base64)"},
      {"white space", good.substr(0, 9) + " " + good.substr(10), "the protected value is damaged (not base64)"},
      {"padding in the middle", std::string(kSealedPrefix) + "AA==AAAA", "the protected value is damaged (not base64)"},
      {"no prefix", good.substr(kSealedPrefix.size()), "the value is not a protected value"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SecretResult r = open_secret(kPurposeAuthFile, row.text);
    EXPECT_FALSE(r);
    EXPECT_EQ(r.error, row.error);
  }
  // A value without the prefix is legacy clear text for readers.
  EXPECT_EQ(read_stored_secret(kPurposeAuthFile, "legacy-token").value, "legacy-token");
  EXPECT_EQ(read_stored_secret(kPurposeAuthFile, "").value, "");
  // The prefix alone decides: a damaged value that has it is an error and does not fall back to
  // being read as clear text.
  EXPECT_FALSE(read_stored_secret(kPurposeAuthFile, flipped));
}

TEST_F(SecretBoxTest, MasterKeyIsMadeOncePrivateAndOutsideTheProductFolder) {
  ASSERT_EQ(master_key_path(), key_file());
  // The first sealing creates the key file and its folder, which the checks below look at.
  const std::string sealed = *seal_secret(kPurposeAuthFile, "s").value;

  struct stat st {};
  ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
  // The mask removes the file type bits and keeps the permissions together with the set-id and
  // sticky bits, so none of those may be set either.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat(key_file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_FALSE(fs::exists(env_.product_dir() / "master.key"));

  // The same key opens it later; a new key (another user, another machine) does not.
  const std::string key = testing::read_text(key_file());
  EXPECT_EQ(open_secret(kPurposeAuthFile, sealed).value, "s");
  // Opening a value must leave an existing key as it is; a rewritten key would lock out all values
  // sealed before.
  EXPECT_EQ(testing::read_text(key_file()), key);
  fs::remove(key_file());
  EXPECT_EQ(open_secret(kPurposeAuthFile, sealed).error, kNotOpen);

  // XDG_STATE_HOME moves it.
  env_.set("XDG_STATE_HOME", (env_.root() / "state").string());
  // The variable replaces the `.local/state` part of the path and takes effect at once, without a
  // restart.
  EXPECT_EQ(master_key_path(), env_.root() / "state/vantorel/master.key");
  ASSERT_TRUE(seal_secret(kPurposeWordPress, "x"));
  EXPECT_TRUE(fs::exists(env_.root() / "state/vantorel/master.key"));

  // ... but never into the product folder.
  env_.set("XDG_STATE_HOME", env_.product_dir().string());
  SecretResult inside = seal_secret(kPurposeWordPress, "x");
  EXPECT_FALSE(inside);
  // Only part of the message is compared.
  EXPECT_NE(inside.error.find("inside the product folder"), std::string::npos) << inside.error;
}

TEST_F(SecretBoxTest, AKeyFileThatOthersCouldReadOrReplaceIsRefusedAndKept) {
  const std::string path = key_file().string();
  // `spoil` damages a key that was good until then. `error` is the shared part of the message;
  // sealing and opening each put their own words before it.
  struct Row {
    const char* name;
    std::function<void()> spoil;
    std::string error;
  } rows[] = {
      {"readable by the group", [&] { fs::permissions(path, fs::perms(0640)); },
       "the master key file " + path + " is open to other users (mode 0640); it must be 0600"},
      {"readable by all", [&] { fs::permissions(path, fs::perms(0644)); },
       "the master key file " + path + " is open to other users (mode 0644); it must be 0600"},
      {"another owner", [&] { ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0); },
       "the master key file " + path + " belongs to another user"},
      {"short key", [&] { testing::write_text(path, "short"); },
       "the master key file " + path + " does not hold a 32-byte key"},
      {"a symbolic link", [&] {
         // The link leads to the real, untouched key with its private mode, so the refusal can
         // only come from the file being a link.
         fs::rename(path, path + ".real");
         fs::create_symlink(path + ".real", path);
       }, "the master key file " + path + " is not a regular file"},
      {"folder writable by others", [&] { fs::permissions(key_file().parent_path(), fs::perms(0777)); },
       "the master key folder " + key_file().parent_path().string() + " is writable by other users (mode 0777)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Only root may give a file away, so this row is left out for other users.
    if (std::string(row.name) == "another owner" && ::geteuid() != 0) continue;  // needs chown
    // The whole folder goes, not just the key: one row loosens the folder's mode and the link row
    // leaves a second file in it. The next sealing makes both afresh.
    fs::remove_all(key_file().parent_path());
    const std::string sealed = *seal_secret(kPurposeAuthFile, "secret").value;
    row.spoil();
    // Taken after the spoiling, since writing the short key changes the time too.
    fs::file_time_type before = fs::last_write_time(key_file());
    SecretResult sealed_again = seal_secret(kPurposeAuthFile, "secret");
    EXPECT_FALSE(sealed_again);
    EXPECT_EQ(sealed_again.error, "cannot protect the secret: " + row.error);
    SecretResult opened = open_secret(kPurposeAuthFile, sealed);
    EXPECT_EQ(opened.error, "cannot open the protected value: " + row.error);
    EXPECT_EQ(fs::last_write_time(key_file()), before) << "a refused key is never replaced";
  }
}

TEST_F(SecretBoxTest, ThreadsMakingTheFirstKeyTogetherShareOneKey) {
  // Sized before the threads start, so each one writes to its own element and the vector does not
  // move. `i` is captured by copy because the loop goes on changing it.
  std::vector<std::string> sealed(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < sealed.size(); ++i)
    threads.emplace_back([&, i] { sealed[i] = seal_secret(kPurposeAuthFile, "v" + std::to_string(i)).value.value_or(""); });
  for (auto& t : threads) t.join();
  // All values must open under the one key now on disk. A thread that had sealed with a key of its
  // own, later replaced, would fail here, and so would one whose sealing failed and left an empty
  // string.
  for (std::size_t i = 0; i < sealed.size(); ++i) EXPECT_EQ(open_secret(kPurposeAuthFile, sealed[i]).value, "v" + std::to_string(i));
  auto files = std::distance(fs::directory_iterator(key_file().parent_path()), fs::directory_iterator());
  EXPECT_EQ(files, 1) << "no temporary key file left behind";
}

}  // namespace
}  // namespace vantorel
