// The two whole-file writers: flushed before the rename, and flushed in the background after it.
// Either way the file at the path is the old one or the whole new one, and nothing else is left.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "core/fileio.h"
#include "support/temp_env.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempEnv;
using testing::write_text;

using Writer = std::function<std::optional<std::string>(const fs::path&, std::string_view)>;

struct NamedWriter {
  const char* name;
  Writer write;
};

const NamedWriter kWriters[] = {
    {"flushed before the rename", [](const fs::path& p, std::string_view b) { return write_file_atomic(p, b); }},
    {"flushed later", [](const fs::path& p, std::string_view b) { return write_file_flushed_later(p, b); }},
};

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileWrite, TheFileIsWholeAtTheReturnAndNothingElseIsLeft) {
  const std::string binary("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  const std::string big(3 << 20, 'x');
  for (const NamedWriter& w : kWriters) {
    SCOPED_TRACE(w.name);
    TempEnv env;
    const fs::path dir = env.root() / "shots";
    fs::create_directories(dir);
    const fs::path file = dir / "a.png";
    // New, replaced by something longer, then by something shorter.
    for (const std::string& bytes : {binary, big, std::string("short")}) {
      ASSERT_EQ(w.write(file, bytes), std::nullopt);
      EXPECT_EQ(read_text(file), bytes);
      EXPECT_EQ(names_in(dir), std::vector<std::string>{"a.png"});
    }
    // Many in a row, each whole at once.
    for (int i = 0; i < 40; ++i) {
      const std::string bytes = "shot " + std::to_string(i);
      ASSERT_EQ(w.write(dir / ("n" + std::to_string(i) + ".png"), bytes), std::nullopt);
      EXPECT_EQ(read_text(dir / ("n" + std::to_string(i) + ".png")), bytes);
    }
    EXPECT_EQ(names_in(dir).size(), 41u);
  }
}

TEST(FileWrite, AMissingFolderGivesTheSystemsTextAndCreatesNothing) {
  for (const NamedWriter& w : kWriters) {
    SCOPED_TRACE(w.name);
    TempEnv env;
    EXPECT_EQ(w.write(env.root() / "missing" / "a.png", "png"), std::string(std::strerror(ENOENT)));
    EXPECT_FALSE(fs::exists(env.root() / "missing"));
  }
}

}  // namespace
}  // namespace vantorel
