// Loading and saving projects.json.
#pragma once

#include <optional>
#include <string>

#include "project.h"

namespace vantorel::store {

// The ProjectsFile of projects.json. When the file is missing or unreadable, a default project
// ("我的第一个项目") becomes the only and current project and is saved; an unreadable file is
// first moved aside beside it (never overwritten), and when it cannot be moved the default is
// returned without saving.
ProjectsFile load_projects();

// Replaces projects.json whole (pretty form); the system's error text on failure.
std::optional<std::string> save_projects(const ProjectsFile& file);

}  // namespace vantorel::store
