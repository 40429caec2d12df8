/*
 * Serves the project list and the current project as dispatcher commands. Each command loads the
 * file afresh, and the two that change it save it whole, so nothing is held in memory between
 * calls. Refusals and save errors are thrown as CommandError.
 */
#include "project_commands.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "ids.h"
#include "core/clock.h"
#include "core/dispatcher.h"
#include "core/text.h"
#include "projects_store.h"

namespace vantorel::store {
namespace {

// Even this read can write to disk: without a readable file, load_projects makes a default project
// and tries to save it.
Json projects(const Args&, App&) {
  Json out = Json::array();
  for (const Project& p : load_projects().projects) out.push_back(project_to_value(p));
  return out;
}

Json current_project(const Args&, App&) { return Json(load_projects().current_id); }

Json set_current_project(const Args& args, App&) {
  std::string id = args.string("id");
  ProjectsFile file = load_projects();
  auto it = std::find_if(file.projects.begin(), file.projects.end(), [&](const Project& p) { return p.id == id; });
  // Checked before any change, so current_id is never set here to an id that is not in the list.
  if (it == file.projects.end()) throw CommandError{"项目不存在"};
  file.current_id = id;
  // it points into file.projects, so the new time is part of what is saved next.
  it->last_action_at = now_ms();
  if (auto err = save_projects(file)) throw CommandError{*err};
  return Json(nullptr);
}

Json add_project(const Args& args, App&) {
  std::string name = trim_unicode_ws(args.string("name"));
  std::string url = args.string("url");
  std::string form_type = args.string("formType");
  std::string industry = args.string("industry");
  std::string city = args.string("city");
  if (name.empty()) throw CommandError{"项目名称不能为空"};
  ProjectsFile file = load_projects();
  // Trimmed before the comparison, so spaces around a url do not hide a duplicate. Otherwise the
  // match is exact, and a difference in case counts as another url. Empty urls are not compared,
  // so several projects may have none.
  url = trim_unicode_ws(url);
  if (!url.empty() &&
      std::any_of(file.projects.begin(), file.projects.end(), [&](const Project& p) { return p.url == url; }))
    throw CommandError{"这个网址已经有项目了，不能重复建"};
  Project p;
  p.id = new_id();
  p.name = name;
  p.url = url;
  p.form_type = form_type.empty() ? std::string(kDefaultFormType) : form_type;
  p.industry = industry;
  p.city = city;
  p.created_at = now_ms();
  p.last_action_at = now_ms();
  file.projects.push_back(p);
  // A new project becomes current only when there is no current one.
  if (file.current_id.empty()) file.current_id = p.id;
  if (auto err = save_projects(file)) throw CommandError{*err};
  return project_to_value(p);
}

}  // namespace

void register_project_commands(Dispatcher& d) {
  d.add("v2_projects", projects);
  d.add("v2_current_project", current_project);
  d.add("v2_set_current_project", set_current_project);
  d.add("v2_add_project", add_project);
}

}  // namespace vantorel::store
