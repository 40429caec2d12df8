/*
 * Imports a text as facts of the current project and lists the facts of a given one. An import
 * extracts candidates, completes each with id, project, source and time, appends them together and
 * replies with the counts.
 */
#include "fact_commands.h"

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/dispatcher.h"
#include "fact_extraction.h"
#include "facts_store.h"
#include "ids.h"
#include "projects_store.h"

namespace vantorel::store {
namespace {

Json import_text(const Args& args, App&) {
  std::string name = args.string("name");
  std::string content = args.string("content");
  std::string project_id = load_projects().current_id;
  std::vector<FactCandidate> found = extract_facts(content);

  SortedJson reply;
  reply["count"] = found.size();
  // Kinds without finds still appear in the reply, and the increment below needs a number to read.
  for (const char* kind : {"evidence", "price", "spec", "updated"}) reply[kind] = 0;
  reply["file"] = name;
  std::vector<Fact> facts;
  for (FactCandidate& c : found) {
    // Must come before c.kind is moved from below.
    reply[c.kind] = reply[c.kind].get<std::size_t>() + 1;
    Fact f;
    f.id = new_id();
    f.project_id = project_id;
    f.kind = std::move(c.kind);
    f.title = std::move(c.title);
    f.value = std::move(c.value);
    f.source = name;
    f.created_at = now_ms();
    facts.push_back(std::move(f));
  }
  // The counts go out only if the append succeeded.
  if (auto err = append_facts(facts)) throw CommandError{*err};
  return Json(reply);
}

Json facts(const Args& args, App&) {
  Json out = Json::array();
  for (const Fact& f : load_facts(args.string("projectId"), kFactsListLimit)) out.push_back(fact_to_value(f));
  return out;
}

}  // namespace

void register_fact_commands(Dispatcher& d) {
  d.add("v2_import_text", import_text);
  d.add("v2_facts", facts);
}

}  // namespace vantorel::store
