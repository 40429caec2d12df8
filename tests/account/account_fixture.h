// A recording shell and temporary folders for each account test, with the account commands
// registered.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "account/account_commands.h"
#include "account/auth_file.h"
#include "platform/app_context.h"
#include "platform/fake_shell.h"
#include "support/temp_env.h"

namespace vantorel::testing {

// Members are built in declaration order and destroyed in reverse: the temporary environment is in
// place before the shell and the App exist and outlives both, and App is handed a shell that is
// already built.
class AccountTest : public ::testing::Test {
 protected:
  AccountTest() { register_account_commands(app); }

  // A failed call marks the test as failed but lets it run on with a null value.
  Json call_ok(const std::string& name, const Json& args = Json::object()) {
    auto r = app.dispatcher().call(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.error;
    return r.ok ? r.value() : Json();
  }
  std::filesystem::path auth_path() const { return env.product_dir() / "auth.json"; }
  std::string auth_bytes() const { return read_text(auth_path()); }
  Json auth_json() const { return Json::parse(auth_bytes()); }

  TempEnv env;
  platform::FakeShell shell;
  App app{shell};
};

}  // namespace vantorel::testing
