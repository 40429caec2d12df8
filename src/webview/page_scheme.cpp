#include "page_scheme.h"

#include <optional>

#include "asset_table.h"

namespace vantorel {

namespace {

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kText = "text/plain; charset=utf-8";

// The table's path for a page name the scheme knows, or nullopt.
std::optional<std::string> known_page(const std::string& name) {
  if (name.empty() || name == "index.html") return "/index.html";
  if (name == "offline.html" || name == "settings.html") return "/" + name;
  return std::nullopt;
}

}  // namespace

platform::SchemeReply page_scheme_reply(const std::string& path) {
  std::string rest = path.substr(0, path.find('?'));
  rest.erase(0, rest.find_first_not_of('/'));  // every leading slash (all of them when only slashes)

  platform::SchemeReply reply;
  reply.status = 200;
  std::optional<std::string> body;
  if (auto page = known_page(rest)) body = asset(*page);
  const char* type = body ? kHtml : kText;
  reply.body = body ? std::move(*body) : std::string("not found");
  reply.headers = {{"Content-Type", type}, {"Access-Control-Allow-Origin", "*"}};
  return reply;
}

}  // namespace vantorel
