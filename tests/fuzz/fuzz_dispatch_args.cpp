// The dispatcher as the bridge calls it: a command name and the argument text, each with its
// length. The input is "<name>\n<argument text>"; the commands read their arguments with every
// reader the real commands use. The argument text's value must also be the one the JSON library's
// own tree builder makes of it (slow for many keys, but the reference for few).
#include <nlohmann/json.hpp>

#include "core/dispatcher.h"
#include "core/json_read.h"
#include "fuzz_support.h"
#include "platform/app_context.h"
#include "platform/fake_shell.h"

using namespace vantorel;

namespace {

class Collect : public Responder {
 public:
  void ok(std::string reply) override { fuzz::require(!reply.empty(), "empty reply"); }
  void error(std::string) override {}
};

void register_commands(Dispatcher& d) {
  d.add("text", [](const Args& a, App&) { return Json(a.string("text")); });
  d.add("flag", [](const Args& a, App&) { return Json(a.boolean("flag")); });
  d.add("number", [](const Args& a, App&) { return Json(a.number("n")); });
  d.add("strings", [](const Args& a, App&) { return Json(a.string_list("items")); });
  d.add("values", [](const Args& a, App&) { return a.value_list("items"); });
  d.add("value", [](const Args& a, App&) { return a.value("patch"); });
  d.add("optional", [](const Args& a, App&) {
    Json out = Json::object();
    if (auto v = a.opt_string("s")) out["s"] = *v;
    if (auto v = a.opt_boolean("ok")) out["ok"] = *v;
    if (auto v = a.opt_count("limit")) out["limit"] = *v;
    if (auto v = a.opt_integer("pos")) out["pos"] = *v;
    if (auto v = a.opt_value("hits")) out["hits"] = *v;
    return out;
  });
}

// The library's own reading of the text, with the same depth limit; nullopt when it refuses it.
std::optional<Json> library_reading(std::string_view text) {
  bool too_deep = false;
  auto limit = [&](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        static_cast<std::size_t>(depth) >= kMaxJsonDepth)
      too_deep = true;
    return !too_deep;
  };
  Json value = Json::parse(text.begin(), text.end(), limit, /*allow_exceptions=*/false);
  if (value.is_discarded() || too_deep) return std::nullopt;
  return value;
}

void check_against_library(std::string_view text) {
  // The library stops at a NUL byte and skips a byte-order mark: both make arguments unreadable.
  if (text.find('\0') != std::string_view::npos || text.starts_with("\xEF\xBB\xBF")) return;
  auto ours = parse_json_arguments(text);
  auto library = library_reading(text);
  fuzz::require(ours.has_value() == library.has_value(), "arguments read where the library refuses them, or not read");
  if (ours)
    fuzz::require(ours->dump(-1, ' ', false, Json::error_handler_t::replace) ==
                      library->dump(-1, ' ', false, Json::error_handler_t::replace),
                  "arguments read other than the library reads them");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static platform::FakeShell shell;
  static App* instance = [] {
    auto* a = new App(shell);
    register_commands(a->dispatcher());
    return a;
  }();
  std::string_view in = fuzz::text_of(data, size);
  std::size_t cut = in.find('\n');
  IpcCall call;
  call.name = std::string(in.substr(0, cut));
  call.args_json = cut == std::string_view::npos ? std::string() : std::string(in.substr(cut + 1));
  call.window_label = "main";
  auto reply = std::make_shared<Collect>();
  if (!instance->dispatcher().dispatch(call, reply)) reply->error(command_not_found(call.name));
  check_against_library(call.args_json);
  return 0;
}
