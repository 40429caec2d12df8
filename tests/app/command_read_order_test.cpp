// The order in which every command reads its arguments, as the pages see it: the error of a call
// names the first argument that cannot be read. Each row lists a command's arguments in its read
// order; the check makes the argument at each place the first wrong one in turn (every earlier
// one right, every later one wrong too) and expects the error to name it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/subsystems.h"
#include "platform/app_context.h"
#include "platform/fake_shell.h"
#include "support/temp_env.h"

namespace vantorel {
namespace {

struct Arg {
  const char* key;
  const char* good;             // JSON text of a value that reads
  const char* wrong = nullptr;  // JSON text of one that does not; nullptr: left out (a required argument)
};
constexpr const char* kAnyValue = "";  // `wrong` of an optional argument that takes any JSON value

struct Row {
  const char* command;
  std::vector<Arg> args;
};

const char* kS = R"("s")";  // a string that reads

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"open_link", {{"link", kS}}},
      {"open_console_route", {{"route", kS}}},
      {"autostart_set", {{"enable", "true"}}},
      {"settings_set", {{"patch", "{}"}}},
      {"v2_add_record",
       {{"question", kS},
        {"platform", kS},
        {"hit", "true"},
        {"excerpt", kS},
        {"cited", "[]"},
        {"declaredCity", kS},
        {"networkRegion", kS},
        {"ok", "true", R"("yes")"},
        {"failCode", kS, "1"},
        {"answerText", kS, "1"},
        {"shotUrl", kS, "1"},
        {"positionNo", "1", R"("1")"},
        {"sentiment", kS, "1"},
        {"competitorHits", "[]", kAnyValue},
        {"geoCity", kS, "1"},
        {"brand", kS, "1"}}},
      {"v2_records", {{"projectId", kS}, {"limit", "1", "-1"}}},
      {"v2_pending_uploads", {{"projectId", kS}, {"limit", "1", "2.5"}}},
      {"v2_mark_uploaded", {{"ids", "[]"}}},
      {"v2_upload_stats", {{"projectId", kS}}},
      {"v2_unit_check", {{"question", kS}, {"platform", kS}}},
      {"v2_set_current_project", {{"id", kS}}},
      {"v2_add_project", {{"name", kS}, {"url", kS}, {"formType", kS}, {"industry", kS}, {"city", kS}}},
      {"v2_facts", {{"projectId", kS}}},
      {"v2_import_text", {{"name", kS}, {"content", kS}}},
      {"v2_read_file", {{"path", kS}}},
      {"v2_stats", {{"projectId", kS}}},
      {"v2_export_csv", {{"projectId", kS}}},
      {"v2_backup", {{"toDir", kS}}},
      {"v2_clear_data", {{"keepAuth", "true"}}},
      {"v2_set_selectors", {{"items", "[]"}}},
      {"collect_probe", {{"platform", kS}}},
      {"collect_ask", {{"platform", kS}, {"question", kS}}},
      {"collect_open_login", {{"platform", kS}}},
      {"v2_classify_failure", {{"err", kS}}},
      {"jobs_submit", {{"jobs", "[]"}}},
      {"push_notices", {{"notices", "[]"}}},
      {"pause_today", {{"on", "true"}}},
      {"save_notify_prefs", {{"prefs", "{}"}}},
      {"auth_save_token", {{"token", kS}, {"email", kS}}},
      {"auth_save_full", {{"token", kS}, {"email", kS}, {"refreshToken", kS}}},
      {"download_update", {{"url", kS}}},
      {"run_update_installer", {{"path", kS}, {"silent", "true", R"("yes")"}}},
      {"f4_wp_test", {{"site", kS}, {"user", kS}, {"pass", kS}}},
      {"f4_wp_publish",
       {{"site", kS}, {"user", kS}, {"pass", kS}, {"title", kS}, {"content", kS}, {"status", kS, "1"}}},
      {"ai_embed_open", {{"key", kS}, {"url", kS}, {"x", "1"}, {"y", "1"}, {"w", "1"}, {"h", "1"}}},
      {"ai_embed_eval", {{"script", kS}}},
      {"ai_embed_eval_ret", {{"script", kS}, {"retVar", R"("v")", "1"}}},
      {"ai_embed_resize", {{"x", "1"}, {"y", "1"}, {"w", "1"}, {"h", "1"}}},
      {"ai_embed_read", {{"varName", R"("v")"}}},
      {"ai_embed_visible", {{"show", "true"}}},
  };
  return table;
}

TEST(CommandReadOrder, EveryCommandNamesItsFirstWrongArgument) {
  testing::TempEnv env;
  platform::FakeShell shell;
  App app{shell};
  load_shared_states(app);
  register_all_commands(app);
  for (const Row& row : rows()) {
    for (std::size_t wrong_from = 0; wrong_from < row.args.size(); ++wrong_from) {
      const Arg& first_wrong = row.args[wrong_from];
      if (first_wrong.wrong == kAnyValue) continue;  // nothing it takes is wrong
      Json args = Json::object();
      for (std::size_t i = 0; i < row.args.size(); ++i) {
        const Arg& a = row.args[i];
        if (i < wrong_from || a.wrong == kAnyValue) args[a.key] = Json::parse(a.good);
        else if (a.wrong) args[a.key] = Json::parse(a.wrong);
      }
      SCOPED_TRACE(std::string(row.command) + " " + args.dump());
      auto r = app.dispatcher().call(row.command, args);
      ASSERT_FALSE(r.ok) << r.reply_json;
      const std::string expected = "invalid args `" + std::string(first_wrong.key) + "` for command `" + row.command + "`: ";
      EXPECT_EQ(r.error.substr(0, expected.size()), expected) << r.error;
    }
  }
}

}  // namespace
}  // namespace vantorel
