#include "monitor/runner.h"

#include <cassert>
#include <chrono>
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "monitor/manual_target.h"
#include "monitor/tcp_probe.h"

namespace pv {
namespace {

// The loss percentage always refers to this many most recent probes.
constexpr size_t kProbeWindow = 60;
constexpr auto kDefaultCooldown = std::chrono::seconds(20);
// How long a hop probe's answer is waited for (a hop is nearer than the
// harbor: its answer is due within milliseconds unless the path is in trouble).
constexpr auto kHopGrace = std::chrono::milliseconds(250);

Config Normalized(Config cfg) {
  if (cfg.Interval <= Duration::zero()) cfg = DefaultConfig();
  if (cfg.EventCooldown <= Duration::zero()) cfg.EventCooldown = kDefaultCooldown;
  return cfg;
}

bool HasEndpoint(const Target& t) { return !t.RemoteIP.empty() && t.RemotePort != 0; }

// Where the runner waits for an encoder to connect to.
std::string ProbeLabel(const Target& t) {
  if (HasEndpoint(t)) return t.Addr();
  if (t.Process.empty() || IsManualTarget(t)) return "any live encoder";
  return t.Process;
}

// True when at least `cooldown` has passed since `last` (always when unset).
bool CooledDown(const std::optional<TimePoint>& last, TimePoint now, Duration cooldown) {
  return !last || now - *last >= cooldown;
}

}  // namespace

Runner::Runner(const Target* target, Config cfg, std::function<void(const Event&)> onEvent, RunnerHooks hooks)
    : target_(target), cfg_(Normalized(cfg)), onEvent_(std::move(onEvent)), hooks_(std::move(hooks)) {}

Runner::~Runner() {
  {
    std::lock_guard g(npMu_);
    npQuit_ = true;
  }
  npCv_.notify_all();
  {
    std::lock_guard g(pathMu_);
    pathQuit_ = true;
  }
  if (pathCtx_) pathCtx_->Cancel();
  pathCv_.notify_all();
  if (npThread_.joinable()) npThread_.join();
  if (pathThread_.joinable()) pathThread_.join();
}

bool Runner::HopsEnabled() const { return hooks_.Hops || !hooks_.Probe; }

Result<std::unique_ptr<HopSender>> Runner::OpenHops(const std::string& harbor) const {
  return hooks_.Hops ? hooks_.Hops(harbor) : SystemHopSender(harbor);
}

PathMap Runner::Path() const {
  std::lock_guard g(pathMu_);
  return pathHops_.Map;
}

void Runner::RequestPath(const std::string& harbor) {
  std::lock_guard g(pathMu_);
  pathAsk_ = harbor;
  if (!pathThread_.joinable()) {
    pathCtx_ = Context::WithCancel(nullptr).first;
    pathThread_ = std::thread([this] { PathFinderLoop(); });
  }
  pathCv_.notify_all();
}

void Runner::PathFinderLoop() {
  std::unique_lock g(pathMu_);
  for (;;) {
    pathCv_.wait(g, [&] { return pathQuit_ || pathAsk_.has_value(); });
    if (pathQuit_) return;
    std::string harbor = std::move(*pathAsk_);
    pathAsk_.reset();
    ContextPtr ctx = pathCtx_;
    g.unlock();
    PathHops found;
    auto sender = OpenHops(harbor);
    if (!sender) {
      found.Map.Harbor = harbor;
      found.Map.Unavailable = sender.error().Message() == kNotPermitted
                                  ? std::string(kProbesNotPermitted)
                                  : "path probes failed: " + sender.error().Message();
    } else {
      TraceLimits limits;
      limits.PerHop = cfg_.ProbeTimeout;
      found = FindPath(**sender, harbor, limits, ctx);
    }
    g.lock();
    pathHops_ = std::move(found);
  }
}

TimePoint Runner::Now() const { return hooks_.Now ? hooks_.Now() : std::chrono::system_clock::now(); }

void Runner::CheckOwnThread() {
  // Only the thread that runs Run() ticks, and only a tick (through the
  // check-and-follow callback) writes the target; a tick from anywhere else would
  // race with it.
  assert(ownThread_ == std::thread::id() || ownThread_ == std::this_thread::get_id());
}

void Runner::Run(const ContextPtr& ctx, const CheckAndFollowFunc& alive) {
  ownThread_ = std::this_thread::get_id();
  Ticker ticker(cfg_.Interval);
  for (;;) {
    Tick(alive);
    if (!ticker.Wait(ctx)) return;
  }
}

std::pair<SampleList, EventList> Runner::Snapshot() const {
  std::lock_guard g(mu_);
  return {samples_.View(), events_.View()};
}

int64_t Runner::CycleCount() const {
  std::lock_guard g(mu_);
  return cycle_;
}

void Runner::AddEventLocked(const char* kind, std::string message, double rttMs, std::vector<Event>& pending) {
  Event ev{Now(), kind, std::move(message), rttMs};
  events_.push_back(ev);
  if (onEvent_) pending.push_back(std::move(ev));
}

std::vector<Result<NowPlaying>> Runner::TakeNP() {
  std::lock_guard g(npMu_);
  std::vector<Result<NowPlaying>> out;
  out.swap(npDone_);
  return out;
}

void Runner::RequestNP(const std::string& url) {
  {
    std::lock_guard g(npMu_);
    if (npBusy_) return;  // one read in flight at a time
    npBusy_ = true;
  }
  if (hooks_.RunNPRead) {
    hooks_.RunNPRead([this, url] { ReadNp(url); });
    return;
  }
  std::lock_guard g(npMu_);
  npAsk_ = url;
  if (!npThread_.joinable()) npThread_ = std::thread([this] { NpReaderLoop(); });
  npCv_.notify_all();
}

void Runner::NpReaderLoop() {
  std::unique_lock g(npMu_);
  for (;;) {
    npCv_.wait(g, [&] { return npQuit_ || npAsk_.has_value(); });
    if (npQuit_) return;
    std::string url = std::move(*npAsk_);
    npAsk_.reset();
    g.unlock();
    ReadNp(url);
    g.lock();
  }
}

void Runner::ReadNp(const std::string& url) {
  Result<NowPlaying> np =
      hooks_.FetchNP ? hooks_.FetchNP(url, cfg_.ProbeTimeout) : FetchNowPlayingLive(url, cfg_.ProbeTimeout);
  std::lock_guard g(npMu_);
  npDone_.push_back(std::move(np));
  npBusy_ = false;
}

void Runner::Tick(const CheckAndFollowFunc& alive) {
  CheckOwnThread();
  Sample s;
  s.Time = Now();
  s.ConnectRTTMs = -1;
  s.ProbeRTTMs = -1;
  auto [up, bytes] = alive ? alive() : std::pair<bool, uint64_t>{false, 0};
  s.TCPConnected = up;
  s.BytesOut = bytes;

  // Only this thread (through the check-and-follow callback above) writes the target,
  // so reading it here needs no lock.
  const Target t = target_ ? *target_ : Target{};

  // The network part of the tick, into locals: a Now Playing read is asked
  // for (it runs beside the probe), then the probe.
  bool readNP = cfg_.NowPlayingPoll && !t.NPURL.empty();
  std::vector<Result<NowPlaying>> nps;
  if (readNP) {
    nps = TakeNP();
    RequestNP(t.NPURL);
  }
  // The hop probes go out just before the TCP probe, and their answers are
  // read as they arrive, before the TCP probe starts: an answer read later
  // would carry the TCP probe's time in its own. At most one probe per hop
  // per tick, since routers limit how many ICMP answers they send; a hop is
  // waited for at most kHopGrace, never beyond the probe limit.
  if (HasEndpoint(t) && HopsEnabled()) {
    PathHops hops;
    {
      std::lock_guard g(pathMu_);
      hops = pathHops_;
    }
    if (hops.Map.Harbor == t.RemoteIP && (hops.RouterTTL > 0 || hops.ProviderTTL > 0)) {
      if (auto sender = OpenHops(t.RemoteIP)) {
        auto hopsSent = std::chrono::steady_clock::now();
        std::unique_ptr<HopProbe> routerProbe, providerProbe;
        if (hops.RouterTTL > 0) {
          if (auto p = (*sender)->Send(hops.RouterTTL)) routerProbe = std::move(*p);
        }
        if (hops.ProviderTTL > 0) {
          if (auto p = (*sender)->Send(hops.ProviderTTL)) providerProbe = std::move(*p);
        }
        auto deadline = hopsSent + std::min<Duration>(kHopGrace, cfg_.ProbeTimeout);
        auto rttOf = [&](HopProbe& p) {
          HopAnswer a = p.Wait(deadline);
          return a.What == HopAnswer::Kind::Silent ? -1.0 : a.RTTMs;
        };
        if (routerProbe) s.RouterRTTMs = rttOf(*routerProbe);
        if (providerProbe) s.ProviderRTTMs = rttOf(*providerProbe);
      }
    }
  }
  std::optional<Result<double>> rtt;
  if (HasEndpoint(t)) {
    std::string host = t.HostForProbe();
    rtt = hooks_.Probe ? hooks_.Probe(host, t.RemotePort, cfg_.ProbeTimeout)
                       : TCPConnectRTT(host, t.RemotePort, cfg_.ProbeTimeout);
  }
  if (readNP) {
    auto late = TakeNP();
    for (auto& np : late) nps.push_back(std::move(np));
  }

  std::vector<Event> pending;
  int64_t cycle = 0;
  {
    std::lock_guard g(mu_);
    TransitionLocked(up, t, s, pending);
    StallLocked(up, bytes, s, pending);
    ProbeLocked(rtt, s.Time, s, pending);
    for (const auto& np : nps) NowPlayingLocked(np, s, pending);
    cycle = cycle_;
    samples_.push_back(std::move(s));
  }
  for (const Event& ev : pending) onEvent_(ev);

  // The hops are found again for a new harbor address and after every
  // reconnection (the encoder may now run over another network).
  if (HasEndpoint(t) && HopsEnabled() && (t.RemoteIP != pathFor_ || (cycle > 1 && cycle != pathCycle_))) {
    pathFor_ = t.RemoteIP;
    pathCycle_ = cycle;
    RequestPath(t.RemoteIP);
  }
}

void Runner::TransitionLocked(bool up, const Target& t, Sample& s, std::vector<Event>& pending) {
  auto connected = [&] {
    cycle_ = 1;
    everSeenUp_ = true;
    AddEventLocked(kConnected, fmt::format("Cycle 1 — tracking {} ({} PID {})", t.Addr(), t.Process, t.PID), 0,
                   pending);
  };
  if (!wasUp_) {
    if (up) connected();
    else AddEventLocked(kWaiting, fmt::format("Armed — waiting for encoder toward {}", ProbeLabel(t)), 0, pending);
  } else if (*wasUp_ && !up) {
    AddEventLocked(kDisconnected,
                   fmt::format("Cycle {} — encoder TCP dropped (path RTT was {:.0f} ms)", cycle_, lastRTT_), lastRTT_,
                   pending);
    s.Note = "session dropped";
  } else if (!*wasUp_ && up) {
    if (everSeenUp_) {
      cycle_++;
      AddEventLocked(kReconnected,
                     fmt::format("Cycle {} — encoder TCP re-established → {} ({} PID {})", cycle_, t.Addr(),
                                 t.Process, t.PID),
                     lastRTT_, pending);
    } else {
      connected();
    }
  }
  wasUp_ = up;
  if (cycle_ > 0) s.Cycle = cycle_;
}

void Runner::StallLocked(bool up, uint64_t bytes, Sample& s, std::vector<Event>& pending) {
  if (!up) {
    lastTx_ = 0;
    stallFor_ = 0;
    return;
  }
  if (lastTx_ != 0 && bytes != 0 && bytes == lastTx_) {
    stallFor_++;
    // Whole seconds per tick; a sub-second interval counts as 1 s per tick.
    int64_t tickSeconds = std::chrono::duration_cast<std::chrono::seconds>(cfg_.Interval).count();
    if (tickSeconds <= 0) tickSeconds = 1;
    if (stallFor_ * tickSeconds >= cfg_.StallSeconds) {
      AddEventLocked(kTxStall, "Outbound bytes not increasing while TCP still ESTABLISHED", lastRTT_, pending);
      s.Note = "tx stall";
      stallFor_ = 0;
    }
  } else {
    stallFor_ = 0;
  }
  // A count of 0 means "not available", never a reading.
  if (bytes != 0) lastTx_ = bytes;
}

void Runner::ProbeLocked(const std::optional<Result<double>>& probe, TimePoint now, Sample& s,
                         std::vector<Event>& pending) {
  if (probe) {
    const Result<double>& rtt = *probe;
    if (!rtt) {
      s.ProbeOK = false;
      s.ProbeRTTMs = -1;
      probeWin_.push_back(false);
    } else {
      s.ProbeOK = true;
      s.ProbeRTTMs = s.ConnectRTTMs = *rtt;
      if (lastRTT_ > 0) s.JitterMs = std::fabs(*rtt - lastRTT_);
      lastRTT_ = *rtt;
      probeWin_.push_back(true);
      if (*rtt >= cfg_.HighRTTMs && CooledDown(lastHighRTT_, now, cfg_.EventCooldown)) {
        AddEventLocked(kHighRTT, fmt::format("High path RTT: {:.0f} ms", *rtt), *rtt, pending);
        lastHighRTT_ = now;
      }
    }
  }

  while (probeWin_.size() > kProbeWindow) probeWin_.pop_front();
  if (probeWin_.empty()) return;
  size_t fails = 0;
  for (bool ok : probeWin_) fails += ok ? 0 : 1;
  double pct = static_cast<double>(fails) / static_cast<double>(probeWin_.size()) * 100;
  s.LossWindowPct = pct;
  if (pct >= cfg_.LossWarnPct && fails > 1 && CooledDown(lastLossEv_, now, cfg_.EventCooldown)) {
    AddEventLocked(kPacketLoss, fmt::format("Probe failures {:.0f}% over last {} samples", pct, probeWin_.size()),
                   lastRTT_, pending);
    lastLossEv_ = now;
  }
}

void Runner::NowPlayingLocked(const Result<NowPlaying>& np, Sample& s, std::vector<Event>& pending) {
  // A failed read changes nothing: the last live state read stays in force.
  if (!np) return;
  s.LiveIsLive = np->Live;
  s.LiveStreamer = np->Streamer;
  bool raiseOn = np->Live && (!wasLive_ || !*wasLive_);
  bool raiseOff = !np->Live && wasLive_ && *wasLive_;
  if (raiseOn) AddEventLocked(kLiveOn, fmt::format("Now Playing reports live ({})", np->Streamer), lastRTT_, pending);
  if (raiseOff) AddEventLocked(kLiveOff, "Now Playing reports not live (server-side disconnect)", lastRTT_, pending);
  wasLive_ = np->Live;
}

}  // namespace pv
