/*
 * Converts projects between JSON text and structs. Reading walks a field table and passes each
 * known field, with its table position, to a callback that fills the struct; writing builds a Json
 * value key by key. A new project field therefore belongs in kProjectFields, in the switch of
 * read_project and in project_to_value. If any part of a text cannot be read, the whole result is
 * nullopt.
 */
#include "project.h"

#include <nlohmann/json.hpp>

#include "core/strict_json.h"

namespace vantorel::store {
namespace {

using K = FieldKind;
using simdjson::dom::element;

// The position of a row is the index that the switch in read_project receives, so both must change
// together: "status" is row 6 and case 6.
const FieldSpec kProjectFields[] = {
    {"id", K::kText, true},          {"name", K::kText, true},      {"url", K::kText, false},
    {"form_type", K::kText, false},  {"industry", K::kText, false}, {"city", K::kText, false},
    {"status", K::kText, false},     {"created_at", K::kInt, false}, {"last_action_at", K::kInt, false},
};

const FieldSpec kProjectsFileFields[] = {
    {"projects", K::kNested, false},
    {"current_id", K::kText, false},
};

bool read_project(element value, Project& p) {
  // Clears whatever p held, so a field the callback does not set has its struct default, such as
  // "active" for status.
  p = Project{};
  return read_fields(value, kProjectFields, [&](std::size_t i, element e) {
    switch (i) {
      case 0: p.id = text_of(e); break;
      case 1: p.name = text_of(e); break;
      case 2: p.url = text_of(e); break;
      case 3: p.form_type = text_of(e); break;
      case 4: p.industry = text_of(e); break;
      case 5: p.city = text_of(e); break;
      case 6: p.status = text_of(e); break;
      case 7: p.created_at = int_of(e); break;
      case 8: p.last_action_at = int_of(e); break;
    }
    return true;
  });
}

bool read_projects_file(element value, ProjectsFile& f) {
  f = ProjectsFile{};
  return read_fields(value, kProjectsFileFields, [&](std::size_t i, element e) {
    // Row 1 is current_id; the only other row is the project list, handled below.
    if (i == 1) {
      f.current_id = text_of(e);
      return true;
    }
    if (e.type() != simdjson::dom::element_type::ARRAY) return false;
    for (element item : array_of(e)) {
      Project p;
      // One unreadable project fails the whole file. load_projects then tries to move the file
      // aside, instead of carrying on with a list that lacks the project and losing it at the next
      // save.
      if (!read_project(item, p)) return false;
      f.projects.push_back(std::move(p));
    }
    return true;
  });
}

}  // namespace

std::optional<Project> project_from_json(std::string_view text) {
  element value;
  Project p;
  // value refers to memory owned by the parser, so its strings are copied into p before that
  // parser is used again.
  if (!parse_text(local_parser(), text, value) || !read_project(value, p)) return std::nullopt;
  return p;
}

std::optional<ProjectsFile> projects_file_from_json(std::string_view text) {
  element value;
  ProjectsFile f;
  if (!parse_text(local_parser(), text, value) || !read_projects_file(value, f)) return std::nullopt;
  return f;
}

std::optional<std::vector<Project>> read_project_list(std::string_view text) {
  auto file = projects_file_from_json(text);
  if (!file) return std::nullopt;
  return std::move(file->projects);
}

Json project_to_value(const Project& p) {
  Json out = Json::object();
  out["id"] = p.id;
  out["name"] = p.name;
  out["url"] = p.url;
  out["form_type"] = p.form_type;
  out["industry"] = p.industry;
  out["city"] = p.city;
  out["status"] = p.status;
  out["created_at"] = p.created_at;
  out["last_action_at"] = p.last_action_at;
  return out;
}

std::string project_to_json(const Project& p) { return project_to_value(p).dump(); }

std::string projects_file_to_pretty(const ProjectsFile& f) {
  Json projects = Json::array();
  for (const Project& p : f.projects) projects.push_back(project_to_value(p));
  Json out = Json::object();
  out["projects"] = std::move(projects);
  out["current_id"] = f.current_id;
  // dump throws when a string is not valid UTF-8, so names and other texts have to be valid before
  // they get here.
  return out.dump(2);
}

}  // namespace vantorel::store
