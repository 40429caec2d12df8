// A data folder of its own, the store's commands on a dispatcher, and a clock the test sets.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/app_context.h"
#include "core/clock.h"
#include "platform/fake_shell.h"
#include "store/store_commands.h"
#include "support/temp_env.h"

namespace vantorel::store::testing {

using vantorel::testing::read_text;
using vantorel::testing::write_text;

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() {
    register_store_commands(app);
    set_clock(1700000000000);
  }
  ~StoreTest() override { set_time_source(nullptr); }

  // Freezes the clock at this many milliseconds since the Unix epoch.
  void set_clock(std::int64_t ms) {
    clock_ms = ms;
    set_time_source([this] { return clock_ms * 10000 + kFileTimeOfUnixEpoch; });
  }

  // Runs a command that must succeed and returns its reply.
  Json ok(const std::string& name, const Json& args = Json::object()) {
    auto r = app.dispatcher().call(name, args);
    EXPECT_TRUE(r.ok) << name << " failed: " << r.error;
    return r.ok ? r.value() : Json();
  }
  // Runs a command that must fail and returns its error text.
  std::string fails(const std::string& name, const Json& args = Json::object()) {
    auto r = app.dispatcher().call(name, args);
    EXPECT_FALSE(r.ok) << name << " replied " << r.reply_json;
    return r.error;
  }
  std::string raw_reply(const std::string& name, const Json& args = Json::object()) {
    auto r = app.dispatcher().call(name, args);
    EXPECT_TRUE(r.ok) << r.error;
    return r.reply_json;
  }

  std::filesystem::path history() const { return env.data_dir() / "history.jsonl"; }
  std::filesystem::path projects() const { return env.data_dir() / "projects.json"; }
  void write_history(const std::string& bytes) { write_text(history(), bytes); }
  std::string history_bytes() const { return read_text(history()); }

  vantorel::testing::TempEnv env;
  platform::FakeShell shell;
  App app{shell};
  std::int64_t clock_ms = 0;
};

// Makes every write beyond limit bytes into a file fail ("File too large") while it lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(unsigned long limit);
  ~FileSizeLimit();

 private:
  unsigned long old_cur_, old_max_;
  void (*old_handler_)(int);
};

// A compact record line with the given fields (the rest at their defaults).
std::string record_line(const std::string& id, const std::string& project, std::int64_t captured_at,
                        bool ok = true, bool uploaded = false, const std::string& question = "q",
                        const std::string& platform = "doubao");

}  // namespace vantorel::store::testing
