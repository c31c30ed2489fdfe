/*
 * Tests the bound-call table: the name order, dispatch from each name to a real UiController built
 * on a scripted table and stub dependencies, the argument checks and their error texts, the
 * decoding of well-formed, malformed and wrongly typed messages, and JSON dumping of invalid
 * UTF-8.
 */
#include "ui/bindings.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "testing/scripted_table.h"

namespace pv {
namespace {

using nlohmann::json;

TEST(BindingsTest, NamesInBindingOrder) {
  EXPECT_EQ(BoundNames(), (std::vector<std::string>{"scan", "start", "stop", "status", "openReport", "shareLink"}));
}

TEST(BindingsTest, CallsReachTheController) {
  std::vector<std::string> opened;
  UiDeps d;
  d.Hub.Table = std::make_shared<ScriptedTable>();
  // The stubs are an empty scan, ButtConfigured reporting false, and an opener that records each
  // path so the openReport call can be checked.
  d.Scan = [](Duration) -> Result<std::vector<Conn>> { return std::vector<Conn>{}; };
  d.ButtConfigured = [] { return false; };
  d.Open = [&](const std::string& p) { opened.push_back(p); };
  Options o;
  o.OutDir = (std::filesystem::temp_directory_path() / ("pv-bind-" + std::to_string(getpid()))).string();
  UiController c(o, d);

  struct Case {
    std::string name;
    json args;
    bool ok;
    std::string check;  // a key of the result, or the error text
  };
  // shareLink fails because nothing has been stopped and saved yet, 42 trips the string check of
  // openReport, and an object as args is refused before any name is looked at.
  const Case cases[] = {
      {"scan", json::array(), true, "candidates"},
      {"status", json::array(), true, "monitoring"},
      {"stop", json::array(), true, "events"},
      {"shareLink", json::array(), false, "no report yet \u2014 Start monitoring, then Stop & save first"},
      {"openReport", json::array({42}), false, "openReport: the path must be a string"},
      {"eval", json::array(), false, "unknown function: eval"},
      {"scan", json::object(), false, "bad call arguments"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name + " " + tc.args.dump());
    auto r = CallBound(c, tc.name, tc.args);
    ASSERT_EQ(r.has_value(), tc.ok);
    if (tc.ok) {
      EXPECT_TRUE(r->contains(tc.check)) << r->dump();
    } else {
      EXPECT_EQ(r.error().Message(), tc.check);
    }
  }
  // A string path reaches the Open stub unchanged, and the call resolves with null.
  auto open = CallBound(c, "openReport", json::array({"/tmp/r.html"}));
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->is_null());
  EXPECT_EQ(opened, std::vector<std::string>{"/tmp/r.html"});
}

TEST(BindingsTest, DecodesPostedCalls) {
  struct Case {
    std::string text;
    bool ok;
    int64_t id;
    std::string name;
    json args;
  };
  // Decoding keeps args of any type and ignores extra keys. Only id and name are checked, so these
  // fail: a string or fractional id, a numeric name, a missing id, a top-level array, cut-off
  // text, empty text, and invalid UTF-8.
  const Case cases[] = {
      {R"({"id":7,"name":"start","args":[0]})", true, 7, "start", json::array({0})},
      {R"({"id":8,"name":"status"})", true, 8, "status", json::array()},
      {R"({"id":9,"name":"scan","args":{"a":1}})", true, 9, "scan", json{{"a", 1}}},
      {R"({"id":-3,"name":"stop","args":[],"extra":true})", true, -3, "stop", json::array()},
      {R"({"id":"7","name":"status"})", false, 0, "", nullptr},
      {R"({"id":1.5,"name":"status"})", false, 0, "", nullptr},
      {R"({"id":1,"name":5})", false, 0, "", nullptr},
      {R"({"name":"status"})", false, 0, "", nullptr},
      {R"([1,"status",[]])", false, 0, "", nullptr},
      {R"({"id":1,"name":"status")", false, 0, "", nullptr},
      {"", false, 0, "", nullptr},
      {"{\"id\":1,\"name\":\"st\xffus\"}", false, 0, "", nullptr},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.text);
    auto call = DecodeBoundCall(tc.text);
    ASSERT_EQ(call.has_value(), tc.ok);
    if (!tc.ok) continue;
    EXPECT_EQ(call->id, tc.id);
    EXPECT_EQ(call->name, tc.name);
    EXPECT_EQ(call->args, tc.args);
  }
}

// A plain dump would throw on the 0xff byte; DumpJSON replaces it instead.
TEST(BindingsTest, InvalidUtf8IsReplacedNotThrown) {
  json j{{"process", std::string("bu\xfftt")}};
  EXPECT_EQ(DumpJSON(j), "{\"process\":\"bu\xef\xbf\xbdtt\"}");
}

}  // namespace
}  // namespace pv
