#include "ui/browser_face.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base/version.h"
#include "share/upload.h"
#include "ui/bindings.h"
#include "ui/browser_gate.h"
#include "ui/browser_launch.h"
#include "ui/call_lanes.h"
#include "ui/controller.h"
#include "ui/host_script.h"
#include "ui/page.h"
#include "ui/random_token.h"
#include "ui/run_ui.h"

namespace pv {

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The page says it is open once a second; after this long without a word
// it is taken to be closed (a few missed beats, not a slow answer: the
// heartbeat has its own request, apart from the operations).
constexpr auto kHeartbeat = 1000ms;
constexpr Duration kPageGone = 5s;
// Once the browser process has ended, the page is gone as soon as it has
// been quiet for this long (a browser that handed its window to a process
// of its own keeps beating).
constexpr Duration kGoneAfterExit = 1500ms;
// How long a started browser may take to load the page at all.
constexpr Duration kStartupLimit = 60s;
constexpr auto kWatchStep = 200ms;
// A browser asked to end gets this long before it is ended by force.
constexpr Duration kBrowserGrace = 3s;
constexpr size_t kMaxBody = 64 * 1024;  // bytes of a call's arguments

// The transport of the six names: every call is a POST of its JSON
// arguments with the run's token (from the URL fragment, which is never
// sent to a server) and this page's session id; a heartbeat tells the
// program the page is still open, and leaving the page says so at once.
std::string BindingPost() {
  return "(() => {\n"
         "    const token = new URLSearchParams(location.hash.slice(1)).get('token') || '';\n"
         "    const session = crypto.randomUUID ? crypto.randomUUID()\n"
         "      : Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16)).join('');\n"
         "    const headers = { 'Content-Type': 'application/json', 'X-Pathvigil-Token': token,\n"
         "                      'X-Pathvigil-Session': session };\n"
         "    const send = (path, body, more) => fetch(path, Object.assign({ method: 'POST', headers,\n"
         "      body: JSON.stringify(body), cache: 'no-store', credentials: 'omit' }, more || {}));\n"
         "    const beat = () => send('/alive', {}).catch(() => {});\n"
         "    beat();\n"
         "    setInterval(beat, " + std::to_string(kHeartbeat.count()) + ");\n"
         "    addEventListener('pagehide', () => { send('/leave', {}, { keepalive: true }).catch(() => {}); });\n"
         "    const fail = (r) => r.text().then((t) => Promise.reject(new Error(t || ('HTTP ' + r.status))));\n"
         "    return (id, name, args) => send('/call/' + encodeURIComponent(name), args)\n"
         "      .then((r) => (r.ok ? r.json() : fail(r)))\n"
         "      .then((a) => window.__pvSettle(id, a.ok, a.text),\n"
         "            (e) => window.__pvSettle(id, false, e && e.message ? e.message : String(e)));\n"
         "  })()";
}

GateRequest ToGateRequest(const httplib::Request& req) {
  GateRequest g;
  g.Method = req.method;
  g.Host = req.get_header_value("Host");
  g.Origin = req.get_header_value("Origin");
  g.FetchSite = req.get_header_value("Sec-Fetch-Site");
  g.ContentType = req.get_header_value("Content-Type");
  g.Token = req.get_header_value("X-Pathvigil-Token");
  g.Session = req.get_header_value("X-Pathvigil-Session");
  return g;
}

void Refuse(httplib::Response& res, const GateAnswer& a) {
  res.status = a.Status;
  if (a.Status == 405) res.set_header("Allow", "POST");
  res.set_content(a.Reason + "\n", "text/plain; charset=utf-8");
}

// The page, the operations and the heartbeat on one loopback port.
class FaceServer {
 public:
  FaceServer(CallLanes& lanes, std::string page) : lanes_(lanes), page_(std::move(page)) {}

  ~FaceServer() { Stop(); }

  // The port, or an error when loopback cannot be bound.
  Result<int> Listen(const std::string& token) {
    srv_.set_default_headers({{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}});
    srv_.set_payload_max_length(kMaxBody);
    port_ = srv_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return Fail("cannot listen on 127.0.0.1");
    gate_ = std::make_unique<BrowserGate>(token, port_, kPageGone);
    Routes();
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    return port_;
  }

  BrowserGate& Gate() { return *gate_; }

  // Ends listening; returns once every request being answered has its
  // answer (a call still running on a lane is waited for).
  void Stop() {
    if (!thread_.joinable()) return;
    srv_.stop();
    thread_.join();
  }

 private:
  void Routes() {
    srv_.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
      if (auto a = gate_->CheckPage(ToGateRequest(req)); !a) return Refuse(res, a);
      res.set_content(page_, "text/html; charset=utf-8");
    });
    auto call = [this](const httplib::Request& req, httplib::Response& res) { OnCall(req, res); };
    auto alive = [this](const httplib::Request& req, httplib::Response& res) {
      if (auto a = gate_->CheckCall(ToGateRequest(req), std::chrono::steady_clock::now()); !a) return Refuse(res, a);
      if (req.path == "/leave") gate_->Leave(req.get_header_value("X-Pathvigil-Session"));
      res.status = 204;
    };
    // Every method reaches the gate, which allows only POST and answers
    // anything else (a preflight included) without CORS headers.
    for (const char* pattern : {R"(/call/([A-Za-z]+))", "/alive", "/leave"}) {
      bool isCall = std::string_view(pattern).starts_with("/call/");
      httplib::Server::Handler h = isCall ? httplib::Server::Handler(call) : httplib::Server::Handler(alive);
      srv_.Post(pattern, h);
      srv_.Get(pattern, h);
      srv_.Put(pattern, h);
      srv_.Delete(pattern, h);
      srv_.Patch(pattern, h);
      srv_.Options(pattern, h);
    }
  }

  void OnCall(const httplib::Request& req, httplib::Response& res) {
    if (auto a = gate_->CheckCall(ToGateRequest(req), std::chrono::steady_clock::now()); !a) return Refuse(res, a);
    json args = json::parse(req.body, nullptr, false);
    if (args.is_discarded() || !args.is_array()) return Refuse(res, {400, "arguments must be a JSON array"});
    std::string name = req.matches[1];
    const auto& names = BoundNames();
    if (std::find(names.begin(), names.end(), name) == names.end()) return Refuse(res, {404, "no such function"});

    // This HTTP thread waits for its answer; status polls have a lane of
    // their own, so they are answered while a Stop uploads.
    auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto future = answer->get_future();
    lanes_.Submit(name, std::move(args),
                  [answer](bool ok, std::string text) { answer->set_value({ok, std::move(text)}); });
    auto [ok, text] = future.get();
    res.set_content(DumpJSON(json{{"ok", ok}, {"text", text}}), "application/json");
  }

  CallLanes& lanes_;
  const std::string page_;
  httplib::Server srv_;
  int port_ = 0;
  std::unique_ptr<BrowserGate> gate_;
  std::thread thread_;
};

std::string WindowTitle() { return std::string("Tessivane Pathvigil v") + kVersion; }

}  // namespace

std::string ServedPage(std::string_view page, const std::string& bindingScript, const std::string& title) {
  std::string out(page);
  auto open = out.find("<title>");
  auto close = open == std::string::npos ? std::string::npos : out.find("</title>", open);
  if (close != std::string::npos) out.replace(open + 7, close - open - 7, title);
  std::string tag = "\n<script>\n" + bindingScript + "</script>\n";
  auto head = out.find("<head>");
  if (head == std::string::npos) return tag + out;
  out.insert(head + 6, tag);
  return out;
}

Status RunBrowserFace(const Options& options) {
  auto browser = FindBrowser();
  if (!browser) return Fail(kNoWindowError);
  auto token = RandomHex(32);
  if (!token) return Fail(kNoWindowError);
  auto profile = TempProfile::Create(*browser);
  if (!profile) return Fail(kNoWindowError);

  UiController controller(NormalizeOptions(options));
  auto lanes = std::make_unique<CallLanes>(controller);
  std::string script = HostScript(BindingPost(), ShareHost(), "Desktop/pathvigil-reports");
  FaceServer server(*lanes, ServedPage(PageHTML(), script, WindowTitle()));
  auto port = server.Listen(*token);
  if (!port) return Fail(kNoWindowError);

  std::string url = "http://127.0.0.1:" + std::to_string(*port) + "/#token=" + *token;
  auto proc = BrowserProcess::Start(browser->Path, AppWindowArgs(*browser, url, (*profile)->Path()));
  if (!proc) return Fail(kNoWindowError);

  BrowserGate& gate = server.Gate();
  auto started = std::chrono::steady_clock::now();
  for (;;) {
    std::this_thread::sleep_for(kWatchStep);
    auto now = std::chrono::steady_clock::now();
    bool exited = (*proc)->Exited();
    if (!gate.Seen()) {
      if (exited || now - started > kStartupLimit) {
        // The page never came up: nothing ran, and the console run follows.
        server.Stop();
        (*proc)->End(kBrowserGrace);
        return Fail(kNoWindowError);
      }
      continue;
    }
    if (gate.QuietFor(now, exited ? kGoneAfterExit : kPageGone)) break;
  }

  // The window is gone. Calls not started are dropped; one that runs (a
  // Stop that uploads) finishes; then a run still going is stopped,
  // reported, uploaded and its link copied, as when the window closes.
  lanes->Close();
  server.Stop();
  lanes.reset();
  if (controller.Monitoring()) (void)controller.Stop();
  (*proc)->End(kBrowserGrace);
  return {};
}

}  // namespace pv
