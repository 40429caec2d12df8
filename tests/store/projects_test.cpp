/*
 * Checks the project commands by comparing both their replies and the projects.json they leave on
 * disk. A test starts with no file or writes its own, runs commands through the fixture, then
 * parses the file again or compares its bytes. Refused commands must leave the file as it was, and
 * a file that cannot be parsed must survive under some name. Times come from the fixture's clock,
 * which stands at 1700000000000 until a test sets it, so timestamps and the names of files moved
 * aside can be predicted.
 */
#include "store/project.h"
#include "store_fixture.h"

namespace vantorel::store {
namespace {

using testing::StoreTest;
using testing::read_text;
using testing::write_text;

class ProjectsTest : public StoreTest {
 protected:
  // Expects the command to succeed; refusals are tested with fails and their own arguments. The
  // argument key is formType, while replies and the file use form_type.
  Json add(const std::string& name, const std::string& url, const std::string& form_type = "",
           const std::string& industry = "餐饮", const std::string& city = "成都") {
    return ok("v2_add_project",
              {{"name", name}, {"url", url}, {"formType", form_type}, {"industry", industry}, {"city", city}});
  }
  // Reads the disk directly, so it shows what was saved and not what a command answers. The file
  // has to exist and parse, because the result is dereferenced without a check.
  ProjectsFile file() { return *projects_file_from_json(read_text(projects())); }
};

TEST_F(ProjectsTest, FreshDataFolderGetsTheDefaultProject) {
  Json list = ok("v2_projects");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "我的第一个项目");
  EXPECT_EQ(list[0]["form_type"], "空白起步");
  EXPECT_EQ(list[0]["status"], "active");
  EXPECT_EQ(list[0]["created_at"], 1700000000000);
  EXPECT_EQ(list[0]["last_action_at"], 1700000000000);
  // The id is not fixed, so the test checks that the list, the current project and the file agree
  // on it.
  EXPECT_EQ(list[0]["id"], ok("v2_current_project"));
  EXPECT_EQ(file().current_id, list[0]["id"]);
  // Reply objects keep the declared key order.
  EXPECT_EQ(raw_reply("v2_projects").substr(0, 8), R"([{"id":")");
  // Nothing is written again while the file reads.
  std::string before = read_text(projects());
  ok("v2_projects");
  EXPECT_EQ(read_text(projects()), before);
}

// Having no projects is a valid state, not a reason to create the default one, and a bare array is
// accepted as a project list. A current_id that matches no project is returned as it stands.
TEST_F(ProjectsTest, ReadableFilesAreTakenAsTheyAre) {
  struct Case {
    const char* name;
    const char* file;
    std::size_t projects;
    const char* current;
  } cases[] = {
      {"no projects", R"({"projects":[],"current_id":""})", 0, ""},
      {"empty array", "[]", 0, ""},
      {"current names no project", R"({"projects":[{"id":"a","name":"甲"}],"current_id":"zz"})", 1, "zz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(projects(), c.file);
    EXPECT_EQ(ok("v2_projects").size(), c.projects);
    EXPECT_EQ(ok("v2_current_project"), c.current);
    // Comparing bytes also catches a rewrite with the same meaning, such as the bare array being
    // saved as an object.
    EXPECT_EQ(read_text(projects()), c.file);
  }
}

TEST_F(ProjectsTest, UnreadableFileIsMovedAsideNotOverwritten) {
  const std::string broken = "{\"projects\": [ {\"id\":\"old\",\"name\":\"老项目\"}  ";  // torn write
  write_text(projects(), broken);
  Json list = ok("v2_projects");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "我的第一个项目");
  std::vector<std::filesystem::path> aside;
  // rfind with position 0 can match at the start of the name alone, so it works as a prefix test.
  for (const auto& e : std::filesystem::directory_iterator(env.data_dir()))
    if (e.path().filename().string().rfind("projects.json.unreadable-", 0) == 0) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_text(aside[0]), broken);
  EXPECT_EQ(file().projects.size(), 1u);
}

TEST_F(ProjectsTest, UnreadableFileThatCannotBeMovedIsLeftAlone) {
  write_text(projects(), "not json");
  // Every name it could be moved to is taken (the clock stands still).
  std::string base = projects().string() + ".unreadable-1700000000000";
  write_text(base, "taken");
  // With the plain name this takes 100 names: the base and the suffixes -1 to -99.
  for (int n = 1; n < 100; ++n) write_text(base + "-" + std::to_string(n), "taken");
  Json first = ok("v2_current_project");
  EXPECT_EQ(read_text(projects()), "not json");
  // A project id is still returned although nothing could be saved under projects.json.
  EXPECT_FALSE(first.get<std::string>().empty());
  EXPECT_EQ(read_text(base), "taken");
}

TEST_F(ProjectsTest, AddProjectCases) {
  // Starting from an empty but readable list keeps the default project out, so the counts and the
  // current id below depend on the added projects alone.
  write_text(projects(), R"({"projects":[],"current_id":""})");
  Json first = add("  火锅店\u3000", "  https://a.cn  ", "");
  EXPECT_EQ(first["name"], "火锅店");
  EXPECT_EQ(first["url"], "https://a.cn");
  EXPECT_EQ(first["form_type"], "空白起步");
  EXPECT_EQ(first["industry"], "餐饮");
  EXPECT_EQ(first["status"], "active");
  EXPECT_EQ(ok("v2_current_project"), first["id"]);  // added while none was current

  struct Case {
    const char* name;
    const char* project_name;
    const char* url;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"blank name", " \t\u3000", "https://new.cn", "项目名称不能为空"},
      {"same url", "乙", "https://a.cn", "这个网址已经有项目了，不能重复建"},
      {"same url with spaces", "乙", " https://a.cn\n", "这个网址已经有项目了，不能重复建"},
      {"url differing in case", "丙", "HTTPS://A.CN", nullptr},
      {"empty urls never collide", "丁", "", nullptr},
      {"second empty url", "戊", "  ", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string before = read_text(projects());
    Json args = {{"name", c.project_name}, {"url", c.url}, {"formType", "x"}, {"industry", ""}, {"city", ""}};
    if (c.error) {
      EXPECT_EQ(fails("v2_add_project", args), c.error);
      EXPECT_EQ(read_text(projects()), before);
    } else {
      ok("v2_add_project", args);
    }
  }
  ProjectsFile f = file();
  // The first project plus the three accepted cases. Index 3 is the last of them, whose address of
  // two spaces was trimmed to nothing.
  ASSERT_EQ(f.projects.size(), 4u);
  EXPECT_EQ(f.current_id, first["id"]);  // adding while one is current changes nothing
  EXPECT_EQ(f.projects[3].url, "");
  EXPECT_EQ(f.projects[3].form_type, "x");
}

TEST_F(ProjectsTest, BlankNameIsRejectedBeforeAnythingIsRead) {
  EXPECT_EQ(fails("v2_add_project", {{"name", " "}, {"url", ""}, {"formType", ""}, {"industry", ""}, {"city", ""}}),
            "项目名称不能为空");
  // Even the default project has not been written, so the name is checked before the file is
  // loaded or created.
  EXPECT_FALSE(std::filesystem::exists(projects()));
  // Three keys are missing and the error names formType, the first of them.
  EXPECT_EQ(fails("v2_add_project", {{"name", "a"}, {"url", ""}}),
            "invalid args `formType` for command `v2_add_project`: command v2_add_project missing required key formType");
}

TEST_F(ProjectsTest, SetCurrentProject) {
  write_text(projects(), R"({"projects":[{"id":"a","name":"甲"},{"id":"b","name":"乙"}],"current_id":"a"})");
  std::string before = read_text(projects());
  // Ids are compared with case respected, so "B" does not find "b".
  EXPECT_EQ(fails("v2_set_current_project", {{"id", "B"}}), "项目不存在");
  EXPECT_EQ(read_text(projects()), before);

  set_clock(1700000000123);
  EXPECT_TRUE(ok("v2_set_current_project", {{"id", "b"}}).is_null());
  ProjectsFile f = file();
  EXPECT_EQ(f.current_id, "b");
  EXPECT_EQ(f.projects[1].last_action_at, 1700000000123);
  // The file gave no time for this project, which reads as 0, and selecting the other one must not
  // stamp it.
  EXPECT_EQ(f.projects[0].last_action_at, 0);
  EXPECT_EQ(f.projects[0].form_type, "空白起步");  // defaults are written out

  set_clock(1700000000999);
  ok("v2_set_current_project", {{"id", "b"}});  // already current: stamped again
  EXPECT_EQ(file().projects[1].last_action_at, 1700000000999);
}

TEST_F(ProjectsTest, FailedSaveIsReported) {
  write_text(projects(), R"({"projects":[{"id":"a","name":"甲"}],"current_id":""})");
  std::string error, add_error;
  {
    // The limit object lives in this block alone; the errors are carried out of it and compared
    // afterwards.
    testing::FileSizeLimit limit(16);  // every save of projects.json is larger
    error = fails("v2_set_current_project", {{"id", "a"}});
    add_error =
        fails("v2_add_project", {{"name", "乙"}, {"url", ""}, {"formType", ""}, {"industry", ""}, {"city", ""}});
  }
  EXPECT_EQ(error, "File too large");
  EXPECT_EQ(add_error, "File too large");
  // Neither failed save changed the file: no project was selected and none was added, so the old
  // content stays whole when writing the new one fails.
  EXPECT_EQ(file().current_id, "");
  EXPECT_EQ(file().projects.size(), 1u);
}

}  // namespace
}  // namespace vantorel::store
