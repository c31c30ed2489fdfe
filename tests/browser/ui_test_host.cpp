// Serves the built-in page on loopback for the browser tests and binds its
// six functions to a real UiController over HTTP: a script injected before
// the page's own defines them as fetch calls to /call/<name>, with the same
// contract as the window's bindings (resolve with the result, reject with
// the error text). Calls run one at a time, as in the window.
//
// The controller runs a real hub over a Scripted TCP table; a few /test/
// endpoints let the test set the table and the scan result, add log lines,
// make the probes fail and read what was last copied to the clipboard
// (/test/clipboard). The share service is whatever
// PATHVIGIL_SHARE_BASE names.
//
//   ui_test_host PAGE_HTML OUT_DIR      prints "port N" once it listens

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "testing/scripted_table.h"
#include "share/upload.h"
#include "ui/bindings.h"
#include "ui/controller.h"
#include "ui/host_script.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

pv::Conn ConnFrom(const json& j) {
  pv::Conn c;
  c.LocalAddr = "192.168.1.20";
  c.LocalPort = j.value("local_port", 50000);
  c.RemoteAddr = j.at("remote").get<std::string>();
  c.RemotePort = j.at("port").get<uint16_t>();
  c.State = "ESTABLISHED";
  c.PID = j.value("pid", 0u);
  c.Process = j.value("process", std::string());
  c.BytesOut = 1000;
  c.Score = j.value("score", 0);
  return c;
}

std::vector<pv::Conn> ConnsFrom(const json& j) {
  std::vector<pv::Conn> v;
  for (const auto& x : j) v.push_back(ConnFrom(x));
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PAGE_HTML OUT_DIR\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  std::string page = buf.str();
  if (page.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }

  auto table = std::make_shared<pv::ScriptedTable>();
  auto scanMu = std::make_shared<std::mutex>();
  auto scanResult = std::make_shared<std::vector<pv::Conn>>();

  pv::UiDeps deps;
  deps.Hub.Table = table;
  deps.Hub.Enrich = [](std::vector<pv::Conn>&) {};
  deps.Hub.ProbeNP = [](const std::string&, pv::Duration) { return std::string(); };
  // Probes answer in 20 ms, or fail while the test says so (/test/probe).
  auto probeFails = std::make_shared<std::atomic<bool>>(false);
  deps.Hub.Hooks.Probe = [probeFails](const std::string&, uint16_t, pv::Duration) -> pv::Result<double> {
    if (probeFails->load()) return pv::Fail("connection refused");
    return 20.0;
  };
  deps.Scan = [scanMu, scanResult](pv::Duration wait) -> pv::Result<std::vector<pv::Conn>> {
    std::this_thread::sleep_for(wait);
    std::lock_guard lk(*scanMu);
    return *scanResult;
  };
  deps.ButtConfigured = [] { return false; };
  // What the controller last put on the clipboard, for /test/clipboard.
  auto clipMu = std::make_shared<std::mutex>();
  auto clipText = std::make_shared<std::string>();
  deps.Clipboard = [clipMu, clipText](const std::string& text) -> pv::Status {
    std::lock_guard lk(*clipMu);
    *clipText = text;
    return {};
  };
  deps.Open = [](const std::string&) {};

  pv::Options opts;
  opts.Interval = 200ms;
  opts.OutDir = argv[2];
  pv::UiController controller(opts, deps);
  std::mutex callMu;  // one bound call at a time, as in the window

  std::string post =
      "(id, name, args) => fetch('/call/' + name, { method: 'POST', body: JSON.stringify(args) })"
      ".then((r) => r.json())"
      ".then((a) => window.__pvSettle(id, a.ok, a.text),"
      " (e) => window.__pvSettle(id, false, String(e)))";
  std::string shim = "<script>\n" + pv::HostScript(post, pv::ShareHost(), "Desktop/pathvigil-reports") +
                     "</script>\n";
  // Before anything else in the document, so before the page's own script.
  auto head = page.find("<head>");
  std::string served = head == std::string::npos ? shim + page : page.insert(head + 6, "\n" + shim);

  httplib::Server srv;
  srv.Get("/", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(served, "text/html; charset=utf-8");
  });
  srv.Post(R"(/call/(\w+))", [&](const httplib::Request& req, httplib::Response& res) {
    json args = json::parse(req.body, nullptr, false);
    if (args.is_discarded()) args = json::array();
    pv::Result<json> r;
    {
      std::lock_guard lk(callMu);
      r = pv::CallBound(controller, req.matches[1], args);
    }
    json answer = r ? json{{"ok", true}, {"text", pv::DumpJSON(*r)}}
                    : json{{"ok", false}, {"text", r.error().Message()}};
    res.set_content(pv::DumpJSON(answer), "application/json");
  });
  srv.Post("/test/table", [&](const httplib::Request& req, httplib::Response& res) {
    table->Set(ConnsFrom(json::parse(req.body)));
    res.set_content("{}", "application/json");
  });
  srv.Post("/test/scan", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lk(*scanMu);
    *scanResult = ConnsFrom(json::parse(req.body));
    res.set_content("{}", "application/json");
  });
  srv.Post("/test/probe", [&](const httplib::Request& req, httplib::Response& res) {
    probeFails->store(json::parse(req.body).value("fail", false));
    res.set_content("{}", "application/json");
  });
  srv.Post("/test/lines", [&](const httplib::Request& req, httplib::Response& res) {
    for (const auto& l : json::parse(req.body)) controller.AppendUnique(l.get<std::string>());
    res.set_content("{}", "application/json");
  });

  srv.Get("/test/clipboard", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lk(*clipMu);
    res.set_content(*clipText, "text/plain; charset=utf-8");
  });

  int port = srv.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "cannot listen on loopback\n");
    return 1;
  }
  std::printf("port %d\n", port);
  std::fflush(stdout);
  srv.listen_after_bind();
  return 0;
}
