/*
 * Turns a posted page message into an id, a name and arguments (DecodeBoundCall), runs the named
 * function on the UiController (CallBound), and writes results as JSON text without throwing
 * (DumpJSON). The names CallBound dispatches match BoundNames one for one.
 */
#include "ui/bindings.h"

namespace pv {

using nlohmann::json;

const std::vector<std::string>& BoundNames() {
  static const std::vector<std::string> names = {"scan", "start", "stop", "status", "openReport", "shareLink"};
  return names;
}

std::optional<BoundCall> DecodeBoundCall(std::string_view text) {
  // Exceptions are off, so text that is not JSON gives a discarded value, which then fails the
  // object check.
  json msg = json::parse(text, nullptr, false);
  if (!msg.is_object()) return std::nullopt;
  auto id = msg.find("id");
  auto name = msg.find("name");
  if (id == msg.end() || !id->is_number_integer() || name == msg.end() || !name->is_string()) return std::nullopt;
  auto args = msg.find("args");
  // An args of any kind is kept as it is; CallBound is where a non-array is refused.
  return BoundCall{id->get<int64_t>(), name->get<std::string>(), args != msg.end() ? *args : json::array()};
}

Result<json> CallBound(UiController& c, const std::string& name, const json& args) {
  if (!args.is_array()) return Fail("bad call arguments");
  if (name == "scan") return c.Scan();
  // The page calls start(0); the argument is accepted and carries nothing.
  if (name == "start") return c.Start();
  if (name == "stop") return c.Stop();
  if (name == "status") return c.Status(args.empty() ? json() : args[0]);
  if (name == "openReport") {
    std::string path;
    if (!args.empty()) {
      if (args[0].is_string()) {
        path = args[0].get<std::string>();
      } else if (!args[0].is_null()) {
        return Fail("openReport: the path must be a string");
      }
    }
    c.OpenReport(path);
    return json(nullptr);
  }
  if (name == "shareLink") return c.ShareLink();
  return Fail("unknown function: " + name);
}

std::string DumpJSON(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace pv
