// Project and ProjectsFile: the workbench projects and the current project (projects.json).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace vantorel::store {

inline constexpr const char* kDefaultFormType = "空白起步";

struct Project {
  std::string id;
  std::string name;
  std::string url;
  std::string form_type = kDefaultFormType;
  std::string industry;
  std::string city;
  std::string status = "active";
  std::int64_t created_at = 0;
  std::int64_t last_action_at = 0;
};

struct ProjectsFile {
  std::vector<Project> projects;
  std::string current_id;
};

std::optional<Project> project_from_json(std::string_view text);
Json project_to_value(const Project& project);
std::string project_to_json(const Project& project);  // compact

std::optional<ProjectsFile> projects_file_from_json(std::string_view text);
// Only the project list of a ProjectsFile text.
std::optional<std::vector<Project>> read_project_list(std::string_view text);
// The form of projects.json: two-space indentation, no line break at the end.
std::string projects_file_to_pretty(const ProjectsFile& file);

}  // namespace vantorel::store
