#include "ui/controller.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "base/text.h"
#include "base/timefmt.h"
#include "discover/buttrc.h"
#include "hub/run_report.h"
#include "hub/session.h"
#include "monitor/manual_target.h"
#include "share/upload.h"
#include "ui/cand_dto.h"
#include "ui/event_log.h"
#include "ui/open_file.h"
#include "ui/window_lines.h"

namespace pv {

using nlohmann::json;

namespace {

// Gap between the two table readings of a scan: long enough for an encoder's
// byte counters to move, short enough for a responsive page.
constexpr Duration kScanGap = std::chrono::milliseconds(400);

std::string Stamp() { return FormatClock(Now()) + "  "; }

// What the window's live chart shows, and the most samples one answer
// carries per stream (a 10-minute window at a short interval stays cheap).
constexpr Duration kLiveChartWindow = std::chrono::minutes(10);
constexpr size_t kLiveChartMaxPoints = 1200;

// The samples of one stream that the page has not received yet, from the
// last 10 minutes: {"from": first index sent, "next": index after the last,
// "points": [[unix ms, probe RTT ms (-1 failed), tcp up 0/1], ...]}. The page
// passes "next" back as its cursor; a cursor beyond the history (a new run)
// starts over, and the page sees that from "from".
json LiveChartPoints(const SampleList& samples, const json& since) {
  size_t n = samples.size();
  size_t from = 0;
  if (n > 0) {
    TimePoint cut = samples.back().Time - kLiveChartWindow;
    from = static_cast<size_t>(
        std::partition_point(samples.begin(), samples.end(), [&](const Sample& s) { return s.Time < cut; }) -
        samples.begin());
  }
  if (since.is_number_unsigned() || (since.is_number_integer() && since.get<int64_t>() >= 0)) {
    auto cursor = since.get<uint64_t>();
    if (cursor <= n) from = std::max<size_t>(from, cursor);
  }
  if (n - from > kLiveChartMaxPoints) from = n - kLiveChartMaxPoints;
  json points = json::array();
  for (size_t i = from; i < n; ++i) {
    const Sample& s = samples[i];
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(s.Time.time_since_epoch()).count();
    double rtt = s.ProbeOK && s.ProbeRTTMs >= 0 && std::isfinite(s.ProbeRTTMs) ? std::round(s.ProbeRTTMs * 10) / 10 : -1;
    points.push_back(json::array({ms, rtt, s.TCPConnected ? 1 : 0}));
  }
  return json{{"from", from}, {"next", n}, {"points", std::move(points)}};
}

// The lines that open a run's log: the streams it starts with, or the
// armed watch when there is none yet.
std::vector<std::string> StartLines(const std::vector<Target>& targets) {
  std::string clock = FormatClock(Now());
  if (targets.empty()) {
    return {clock + "  Multi-stream watch armed \u2014 attaches to each encoder as it connects"};
  }
  std::vector<std::string> lines{
      fmt::format("{}  Tracking {} stream(s) independently (new ones auto-added)", clock, targets.size())};
  for (const auto& t : targets) {
    lines.push_back(LogLine(fmt::format("{}  \u00b7 {} ({} PID {})", clock, t.Addr(), t.Process, t.PID)));
  }
  return lines;
}

}  // namespace

struct UiController::State {
  mutable std::mutex mu;
  std::vector<Conn> cands;
  std::shared_ptr<Hub> hub;
  // The hub a Stop has taken and is still reporting (report, upload,
  // clipboard): status polls keep answering from it until the Stop ends.
  std::shared_ptr<Hub> stopping;
  CancelFunc uiCancel;
  EventLog events;
  std::string report;
  std::string shareURL;
  Meta lastMeta;
  Verdict lastVerd;

  // How many events of each stream's history the pull path has already
  // formatted, per hub. Histories only grow, so a pull formats only what is
  // new: a line that has aged out of the 500 kept lines is never pulled in
  // again, however long the run's history grows. Entries of hubs that are
  // gone are dropped on the next pull.
  struct Pulled {
    std::weak_ptr<Hub> owner;
    std::unordered_map<std::string, size_t> seen;
  };
  std::map<const Hub*, Pulled> pulled;
};

UiController::UiController(Options opts, UiDeps deps)
    : opts_(std::move(opts)), deps_(std::move(deps)), st_(std::make_shared<State>()) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  root_ = ctx;
  rootCancel_ = cancel;
  if (!deps_.Scan) {
    deps_.Scan = [hubDeps = deps_.Hub](Duration wait) { return ScanCandidates(wait, hubDeps); };
  }
  if (!deps_.ButtConfigured) {
    deps_.ButtConfigured = [] {
      auto read = ReadButtServers();
      return !read.Err && !read.Servers.empty();
    };
  }
  if (!deps_.Open) deps_.Open = [](const std::string& path) { OpenFile(path); };
  if (!deps_.ShareHost) deps_.ShareHost = [] { return ShareHost(); };
}

UiController::~UiController() {
  std::shared_ptr<Hub> hub;
  {
    std::lock_guard lk(st_->mu);
    hub = std::move(st_->hub);
    st_->uiCancel = nullptr;
  }
  rootCancel_();
  // The hub joins its threads here, before the state its callback reaches
  // into goes away.
  if (hub) hub->Stop();
}

HubEventFunc UiController::EventSink(const std::shared_ptr<State>& st) {
  // A weak reference: the hub holds this callback, and the controller's
  // state holds the hub.
  std::weak_ptr<State> weak = st;
  return [weak](const std::string& key, const Event& ev) {
    std::string line = FormatEventLine(key, ev);
    if (auto s = weak.lock()) {
      std::lock_guard lk(s->mu);
      s->events.AppendUnique(line);
    }
  };
}

void UiController::OnHubEvent(const std::string& key, const Event& ev) { EventSink(st_)(key, ev); }

bool UiController::AppendUnique(const std::string& line) {
  std::lock_guard lk(st_->mu);
  return st_->events.AppendUnique(line);
}

std::vector<std::string> UiController::Events() const {
  std::lock_guard lk(st_->mu);
  return st_->events.Lines();
}

std::shared_ptr<Hub> UiController::CurrentHub() const {
  std::lock_guard lk(st_->mu);
  return st_->hub;
}

bool UiController::Monitoring() const {
  std::lock_guard lk(st_->mu);
  return st_->hub != nullptr;
}

std::vector<std::string> UiController::FlushHubEvents(const std::shared_ptr<Hub>& hub) {
  std::vector<std::string> added;
  if (!hub) return added;
  auto snaps = hub->Snapshots();
  std::lock_guard lk(st_->mu);
  std::erase_if(st_->pulled, [](const auto& kv) { return kv.second.owner.expired(); });
  // The hub is alive (we hold it), so an entry under its address that
  // survived the pruning is its own.
  auto& pulled = st_->pulled[hub.get()];
  pulled.owner = hub;
  for (const auto& snap : snaps) {
    size_t& from = pulled.seen[snap.Key];
    for (size_t i = from; i < snap.Events.size(); ++i) {
      std::string line = FormatEventLine(snap.Key, snap.Events[i]);
      if (st_->events.AppendUnique(line)) added.push_back(std::move(line));
    }
    from = std::max(from, snap.Events.size());
  }
  return added;
}

json UiController::Scan() {
  auto scanned = deps_.Scan(kScanGap);
  std::lock_guard lk(st_->mu);
  if (!scanned) {
    return json{{"status", "Scan failed: " + scanned.error().Message()},
                {"candidates", json::array()}};
  }
  st_->cands = *scanned;
  const auto& conns = st_->cands;
  json log = json::array();
  json out;
  if (!conns.empty()) {
    std::vector<std::string> eps;
    for (const auto& c : conns) eps.push_back(c.RemoteEndpoint());
    out["status"] = fmt::format("Ready \u2014 {} live stream(s). Start monitors all of them.", conns.size());
    out["target"] = fmt::format("{} stream(s): {}", conns.size(), Join(eps, " \u00b7 "));
  } else {
    if (deps_.ButtConfigured()) log.push_back(Stamp() + "BUTT is configured but not connected yet.");
    out["status"] =
        "Waiting \u2014 start encoding (BUTT, SAM, RadioBOSS\u2026). Detected streams appear automatically.";
    out["target"] = "\u2014";
  }
  out["candidates"] = CandDTOsFromConns(conns);
  out["log"] = std::move(log);
  return out;
}

std::vector<Target> UiController::ChooseTargets(const Options& opts) {
  if (auto manual = ManualTarget(opts)) return {*manual};
  auto scanned = deps_.Scan(kScanGap);
  // A failed scan falls back on the candidates of the last one that worked.
  std::lock_guard lk(st_->mu);
  if (scanned) st_->cands = *scanned;
  return TargetsFromConns(st_->cands);
}

Result<json> UiController::Start() {
  Options opts;
  {
    std::lock_guard lk(st_->mu);
    if (st_->hub) return Fail("already monitoring");
    opts = opts_;
  }
  std::vector<Target> targets = ChooseTargets(opts);
  std::vector<std::string> lines = StartLines(targets);

  auto [ctx, cancel] = Context::WithCancel(root_);
  auto hub = Hub::Start(ctx, opts, targets, EventSink(st_), deps_.Hub);
  {
    std::unique_lock lk(st_->mu);
    if (st_->hub) {
      // Another Start won the race while this hub started.
      lk.unlock();
      cancel();
      hub->Stop();
      return Fail("already monitoring");
    }
    st_->uiCancel = cancel;
    st_->hub = hub;
    for (const auto& l : lines) st_->events.Append(l);
  }

  return json{
      {"status", "Monitoring all streams \u2014 each disconnect is logged per harbor. Stop only when finished."},
      {"target", targets.empty() ? std::string("Watching for encoders\u2026")
                                 : fmt::format("{} stream(s) active", targets.size())},
      {"log", lines},
      {"candidates", CandDTOs(targets)},
  };
}

std::pair<std::shared_ptr<Hub>, CancelFunc> UiController::TakeHub() {
  std::lock_guard lk(st_->mu);
  std::shared_ptr<Hub> hub = std::exchange(st_->hub, nullptr);
  CancelFunc cancel = std::exchange(st_->uiCancel, nullptr);
  st_->stopping = hub;
  return {hub, cancel};
}

ShareDeps UiController::Sharing() const { return ShareDeps{deps_.Upload, deps_.Clipboard}; }

UiController::StopOutcome UiController::ShareRun(const RunReport& report, std::vector<std::string>& log) {
  const WrittenReport& written = report.Written;
  {
    std::lock_guard lk(st_->mu);
    st_->report = written.HTMLPath;
    st_->lastMeta = report.Summary;
    st_->lastVerd = written.Verdict;
    st_->shareURL.clear();
  }
  log.push_back(fmt::format("VERDICT ({} streams): {}", report.Streams, written.Verdict.Summary));
  log.push_back("Local report: " + written.HTMLPath);
  for (const auto& d : written.Verdict.Details) log.push_back(" - " + d);
  log.push_back(Stamp() + "Uploading report to " + deps_.ShareHost() + "\u2026");

  // A failed copy goes unnoticed here: the link is logged and returned.
  SharedReport shared = ShareReport(written.HTMLPath, written.Verdict, report.Summary, Sharing());
  if (!shared.Link) {
    log.push_back("Upload failed: " + shared.Link.error().Message() +
                  " \u2014 use Open last report, or retry Copy share link");
    return {"Stopped \u2014 report saved locally (upload failed)", ""};
  }
  {
    std::lock_guard lk(st_->mu);
    st_->shareURL = *shared.Link;
  }
  log.push_back("Share link (copied): " + *shared.Link);
  return {"Stopped \u2014 share link copied to clipboard", *shared.Link};
}

std::vector<std::string> UiController::KeepInLog(std::vector<std::string>& log) {
  for (auto& l : log) l = LogLine(l);
  std::lock_guard lk(st_->mu);
  for (const auto& l : log) st_->events.AppendUnique(l);
  return st_->events.Lines();
}

json UiController::Stop() {
  auto [hub, cancel] = TakeHub();
  if (!hub) {
    return json{{"status", "Not monitoring."}, {"log", json::array()}, {"events", json::array()}};
  }
  struct StoppingEnds {
    State& st;
    ~StoppingEnds() {
      std::lock_guard lk(st.mu);
      st.stopping.reset();
    }
  } stoppingEnds{*st_};
  if (cancel) cancel();
  hub->Stop();

  std::vector<std::string> log = FlushHubEvents(hub);
  RunReport report = WriteRunReport(*hub);
  StopOutcome outcome;
  if (report.Written.Err) {
    // The previous report, if any, stays the current one.
    outcome.Status = "Failed to write report: " + report.Written.Err->Message();
    log.push_back(outcome.Status);
  } else {
    outcome = ShareRun(report, log);
  }
  std::vector<std::string> events = KeepInLog(log);
  return json{{"status", outcome.Status},
              {"report", report.Written.HTMLPath},
              {"share_url", outcome.ShareURL},
              {"log", log},
              {"events", events}};
}

json UiController::Status(const json& req) {
  std::shared_ptr<Hub> hub;
  bool stopping = false;
  {
    std::lock_guard lk(st_->mu);
    hub = st_->hub;
    if (!hub && st_->stopping) {
      hub = st_->stopping;
      stopping = true;
    }
  }
  if (hub) FlushHubEvents(hub);

  std::lock_guard lk(st_->mu);
  json out{{"monitoring", hub != nullptr}, {"events", st_->events.Lines()}};
  if (!hub) return out;
  // While a Stop writes and uploads the report the run still counts as
  // monitoring for the page, which keeps polling (and its own "Stopping…"
  // line) until the Stop answers; the figures are the run's last ones.
  if (stopping) out["stopping"] = true;

  auto snaps = hub->Snapshots();
  size_t up = 0;
  json streams = json::array();
  std::vector<std::string> metrics;
  const json* since = nullptr;
  if (req.is_object()) {
    auto it = req.find("since");
    if (it != req.end() && it->is_object()) since = &*it;
  }
  const Duration interval = hub->Opts().Interval;
  const TimePoint now = Now();
  for (const auto& s : snaps) {
    if (s.TCP) ++up;
    std::string streamMetrics = StreamMetrics(s, interval, now);
    streams.push_back(json{{"endpoint", s.Endpoint},
                           {"process", s.Process},
                           {"pid", s.PID},
                           {"tcp", s.TCP},
                           {"cycles", s.Cycles},
                           {"metrics", streamMetrics},
                           {"key", s.Key}});
    if (since) {
      auto cursor = since->find(s.Key);
      streams.back()["chart"] = LiveChartPoints(s.Samples, cursor == since->end() ? json() : *cursor);
    }
    metrics.push_back(StreamMetricsLine(s, streamMetrics));
  }
  size_t n = snaps.size();
  out["stream_count"] = n;
  out["streams"] = std::move(streams);
  out["metrics"] = Join(metrics, "\n");
  if (n >= 1) {
    out["target"] = fmt::format("{} stream(s) \u00b7 {} up / {} down", n, up, n - up);
    out["status"] = fmt::format("Monitoring {} stream(s) independently", n);
    out["tcp"] = up >= 1;
  } else {
    out["target"] = "Watching for encoders\u2026";
    out["status"] = "Armed \u2014 waiting for live encoder connections\u2026";
    out["tcp"] = false;
  }
  if (stopping) out.erase("status");
  return out;
}

Result<json> UiController::ShareLink() {
  std::string report;
  std::string link;
  Meta meta;
  Verdict verdict;
  {
    std::lock_guard lk(st_->mu);
    report = st_->report;
    link = st_->shareURL;
    meta = st_->lastMeta;
    verdict = st_->lastVerd;
  }
  if (report.empty()) return Fail("no report yet \u2014 Start monitoring, then Stop & save first");
  pv::Status copied;
  if (link.empty()) {
    SharedReport shared = ShareReport(report, verdict, meta, Sharing());
    if (!shared.Link) return Fail(shared.Link.error().Message());
    link = *shared.Link;
    copied = shared.Copied;
    std::lock_guard lk(st_->mu);
    // Only when the report is still the one that was uploaded: a Stop that
    // wrote a newer report in the meantime cleared the link for that one.
    if (st_->report == report) st_->shareURL = link;
  } else {
    copied = CopyLink(link, Sharing());
  }
  if (copied) {
    return json{{"share_url", link},
                {"status", "Share link copied \u2014 paste it to Tessivane support"},
                {"log", json::array({"Share link (copied): " + link})}};
  }
  return json{{"share_url", link},
              {"status", "Link ready (clipboard copy failed): " + link},
              {"log", json::array({"Share link: " + link})}};
}

void UiController::OpenReport(const std::string& path) {
  std::string p = path;
  if (p.empty()) {
    std::lock_guard lk(st_->mu);
    p = st_->report;
  }
  if (p.empty()) return;
  deps_.Open(p);
}

}  // namespace pv
