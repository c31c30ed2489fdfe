#include "hub/session.h"

#include <cassert>
#include <unordered_map>

#include "base/text.h"
#include "discover/hostnames.h"
#include "discover/score.h"
#include "monitor/nowplaying.h"

namespace pv {
namespace {

constexpr Duration kNPProbeTimeout = std::chrono::seconds(2);

std::string endpointKey(const std::string& ip, uint16_t port) { return JoinHostPort(ip, port); }

// The last path component of a process name, trimmed and lower-cased; both
// separators count and a drive prefix is dropped.
std::string reducedName(std::string_view name) {
  name = TrimSpace(name);
  size_t cut = name.find_last_of("\\/");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    name.remove_prefix(2);
  }
  return ToLowerAscii(name);
}

}  // namespace

void applyConn(Target& target, const Conn& conn) {
  target.RemoteIP = conn.RemoteAddr;
  target.RemotePort = conn.RemotePort;
  target.PID = conn.PID;
  if (!conn.Process.empty()) target.Process = conn.Process;
  if (!conn.RemoteHost.empty()) target.Hostname = conn.RemoteHost;
}

bool sameProcess(std::string_view a, std::string_view b) {
  std::string ra = reducedName(a);
  return !ra.empty() && ra == reducedName(b);
}

AliveFunc makeAlive(std::mutex& targetMu, Target& target, std::shared_ptr<SharedTable> table) {
  // The reading number of the previous call, and the thread that made it.
  struct CallerState {
    uint64_t seen = 0;
    std::thread::id writer;
  };
  auto state = std::make_shared<CallerState>();
  return [&targetMu, &target, table = std::move(table), state]() -> std::pair<bool, uint64_t> {
    // Only the runner's own thread writes the target: the first caller
    // binds the callback to its thread.
    if (state->writer == std::thread::id()) state->writer = std::this_thread::get_id();
    assert(state->writer == std::this_thread::get_id() && "target written from a second thread");
    auto snap = table->Get(&state->seen);
    std::lock_guard lk(targetMu);
    if (!snap) return {false, 0};
    const std::vector<Conn>& conns = **snap;
    if (!target.RemoteIP.empty() && target.RemotePort != 0) {
      // The same server endpoint from any local port and any process id.
      for (const Conn& c : conns) {
        if (c.RemoteAddr == target.RemoteIP && c.RemotePort == target.RemotePort) {
          applyConn(target, c);
          return {true, c.BytesOut};
        }
      }
      // The neighbouring server port from the same program.
      for (const Conn& c : conns) {
        if (c.RemoteAddr != target.RemoteIP) continue;
        int diff = static_cast<int>(c.RemotePort) - static_cast<int>(target.RemotePort);
        if ((diff == 1 || diff == -1) && sameProcess(c.Process, target.Process)) {
          applyConn(target, c);
          return {true, c.BytesOut};
        }
      }
      // A typed-in target counts as up without a matching row.
      if (target.Process == "(manual)") return {true, 0};
      return {false, 0};
    }
    auto cands = ScoreCandidates(conns, {});
    if (cands.empty()) return {false, 0};
    applyConn(target, cands.front());
    return {true, cands.front().BytesOut};
  };
}

AliveFunc makeAlive(std::mutex& targetMu, Target& target, std::shared_ptr<TableSource> table) {
  return makeAlive(targetMu, target, std::make_shared<SharedTable>(std::move(table), Duration(0)));
}

Result<std::vector<Conn>> ScanCandidates(Duration wait, const HubDeps& deps) {
  auto table = deps.table();
  std::unordered_map<std::string, Conn> prev;
  if (auto first = table->Snapshot()) {
    for (Conn& c : *first) {
      std::string key = c.Key();
      prev.emplace(std::move(key), std::move(c));
    }
  }
  if (wait > Duration(0)) std::this_thread::sleep_for(wait);
  auto second = table->Snapshot();
  if (!second) return Fail(second.error());
  if (deps.Enrich) {
    deps.Enrich(*second);
  } else {
    HostnameCache names;
    names.Enrich(*second);
  }
  return ScoreCandidates(*second, prev);
}

Target targetFromConn(const Conn& c) {
  Target t;
  t.RemoteIP = c.RemoteAddr;
  t.RemotePort = c.RemotePort;
  t.Hostname = c.RemoteHost;
  t.PID = c.PID;
  t.Process = c.Process;
  return t;
}

std::vector<Target> targetsFromConns(const std::vector<Conn>& conns) {
  std::vector<Target> out;
  std::vector<std::string> seen;
  for (const Conn& c : conns) {
    Target t = targetFromConn(c);
    std::string key = endpointKey(t.RemoteIP, t.RemotePort);
    bool dup = false;
    for (const auto& k : seen) dup = dup || k == key;
    if (dup) continue;
    seen.push_back(std::move(key));
    out.push_back(std::move(t));
  }
  return out;
}

void resolveNP(Target& target, const std::string& npURL, const HubDeps& deps) {
  if (!npURL.empty()) {
    target.NPURL = std::string(TrimTrailingSlashes(npURL));
    return;
  }
  if (target.Hostname.empty()) return;
  std::string url = deps.ProbeNP ? deps.ProbeNP(target.Hostname, kNPProbeTimeout)
                                 : ProbeNowPlayingURL(target.Hostname, kNPProbeTimeout);
  if (!url.empty()) target.NPURL = url;
}

std::shared_ptr<Session> Session::Start(const ContextPtr& parent, Options opts, Target target,
                                        std::function<void(const Event&)> onEvent, const HubDeps& deps) {
  opts = NormalizeOptions(std::move(opts));
  resolveNP(target, opts.NPURL, deps);
  return StartResolved(parent, std::move(opts), std::move(target), std::move(onEvent), deps,
                       std::make_shared<SharedTable>(deps.table(), Duration(0)));
}

std::shared_ptr<Session> Session::StartResolved(const ContextPtr& parent, Options opts, Target target,
                                                std::function<void(const Event&)> onEvent, const HubDeps& deps,
                                                std::shared_ptr<SharedTable> table) {
  opts = NormalizeOptions(std::move(opts));
  Config cfg = DefaultConfig();
  cfg.Interval = opts.Interval;
  if (target.NPURL.empty()) cfg.NowPlayingPoll = false;

  std::shared_ptr<Session> s(new Session());
  if (opts.MaxDur > Duration(0)) {
    std::tie(s->ctx_, s->cancel_) = Context::WithTimeout(parent, opts.MaxDur);
  } else {
    std::tie(s->ctx_, s->cancel_) = Context::WithCancel(parent);
  }
  s->started_ = Now();
  s->startedSteady_ = std::chrono::steady_clock::now();
  s->opts_ = std::move(opts);
  s->target_ = std::move(target);
  s->runner_ = std::make_unique<Runner>(&s->target_, cfg, std::move(onEvent), deps.Hooks);

  // The thread uses only members of the session, and the session joins it
  // in its destructor, so it never outlives what it touches.
  Session* self = s.get();
  AliveFunc alive = makeAlive(self->targetMu_, self->target_, std::move(table));
  s->thread_ = std::thread([self, alive = std::move(alive)] {
    self->runner_->Run(self->ctx_, alive);
    self->done_->Cancel();
  });
  return s;
}

Session::~Session() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

void Session::Stop() {
  if (cancel_) cancel_();
  done_->Wait();
}

Target Session::ReadTarget() const {
  std::lock_guard lk(targetMu_);
  return target_;
}

}  // namespace pv
