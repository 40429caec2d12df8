// The program-level file commands (settings, boot marker, diagnostics) on a dispatcher, in
// folders of their own, with a clock the test sets.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "app/subsystems.h"
#include "core/clock.h"
#include "platform/app_context.h"
#include "platform/fake_shell.h"
#include "support/temp_env.h"

namespace vantorel::testing {

class ProgramFilesTest : public ::testing::Test {
 protected:
  ProgramFilesTest() {
    register_all_commands(app);
    set_clock(1700000000000);
  }
  ~ProgramFilesTest() override { set_time_source(nullptr); }

  // Freezes the clock at this many milliseconds since the Unix epoch.
  void set_clock(std::int64_t ms) {
    clock_ms = ms;
    set_time_source([this] { return clock_ms * 10000 + kFileTimeOfUnixEpoch; });
  }

  // The compact reply text of a command that must succeed.
  std::string reply(const std::string& name, const Json& args = Json::object()) {
    auto r = app.dispatcher().call(name, args);
    EXPECT_TRUE(r.ok) << name << " failed: " << r.error;
    return r.reply_json;
  }
  Json value(const std::string& name, const Json& args = Json::object()) {
    std::string text = reply(name, args);
    return text.empty() ? Json() : Json::parse(text);
  }
  // The error text of a command that must fail.
  std::string fails(const std::string& name, const Json& args = Json::object()) {
    auto r = app.dispatcher().call(name, args);
    EXPECT_FALSE(r.ok) << name << " replied " << r.reply_json;
    return r.error;
  }

  TempEnv env;
  platform::FakeShell shell;
  App app{shell};
  std::int64_t clock_ms = 0;
};

}  // namespace vantorel::testing
