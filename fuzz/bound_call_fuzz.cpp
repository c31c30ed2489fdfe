// The window's side of a call from the page: the posted message decoded as
// the window decodes it, the call run on a controller whose outside world
// is inert (an empty connection table, no upload, no clipboard, no file
// opener), and the answer turned into the text that settles the page's
// promise.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "testing/scripted_table.h"
#include "fuzz_check.h"
#include "report_dir.h"
#include "ui/bindings.h"
#include "ui/controller.h"

namespace {

using nlohmann::json;

struct World {
  pv::fuzz::ReportDir dir;
  std::vector<std::string> opened;
  std::unique_ptr<pv::UiController> controller;

  World() {
    pv::UiDeps d;
    d.Hub.Table = std::make_shared<pv::ScriptedTable>();
    d.Scan = [](pv::Duration) -> pv::Result<std::vector<pv::Conn>> { return std::vector<pv::Conn>{}; };
    d.ButtConfigured = [] { return false; };
    d.Upload = [](const std::string&, const pv::Verdict&, const pv::Meta&) -> pv::Result<std::string> {
      return pv::Fail("no share service here");
    };
    d.Clipboard = [](const std::string&) -> pv::Status { return {}; };
    d.Open = [this](const std::string& p) { opened.push_back(p); };
    d.ShareHost = [] { return std::string("share.invalid"); };
    pv::Options o;
    o.Interval = std::chrono::seconds(1);
    o.OutDir = dir.File("reports");
    controller = std::make_unique<pv::UiController>(o, d);
  }
};

// The settling text must be JSON the page can parse.
void CheckSettleText(const std::string& text) {
  PV_FUZZ_CHECK(pv::IsValidUtf8(text));
  PV_FUZZ_CHECK(json::accept(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  auto call = pv::DecodeBoundCall(pv::fuzz::Text(data, size));
  if (!call) return 0;

  world.opened.clear();
  auto r = pv::CallBound(*world.controller, call->name, call->args);
  const auto& names = pv::BoundNames();
  bool known = std::find(names.begin(), names.end(), call->name) != names.end();
  if (!call->args.is_array()) {
    PV_FUZZ_CHECK(!r && r.error().Message() == "bad call arguments");
  } else if (!known) {
    PV_FUZZ_CHECK(!r && r.error().Message() == "unknown function: " + call->name);
  } else if (call->name == "openReport") {
    const json& a = call->args;
    bool path = a.empty() || a[0].is_string() || a[0].is_null();
    PV_FUZZ_CHECK(r.has_value() == path);
    std::string given = !a.empty() && a[0].is_string() ? a[0].get<std::string>() : "";
    if (path && !given.empty()) {
      // The page's path goes to the opener as it is, one call.
      PV_FUZZ_CHECK(world.opened == std::vector<std::string>{given});
    } else if (path) {
      // No path: the last report, if there is one.
      PV_FUZZ_CHECK(world.opened.size() <= 1);
    } else {
      PV_FUZZ_CHECK(world.opened.empty());
    }
  }
  if (r) {
    CheckSettleText(pv::DumpJSON(*r));
  } else {
    CheckSettleText(pv::DumpJSON(json(r.error().Message())));
  }
  return 0;
}
