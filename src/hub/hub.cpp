#include "hub/hub.h"

#include <fmt/format.h>

#include "base/text.h"
#include "discover/score.h"
#include "hub/stream_key.h"
#include "report/verdict.h"

namespace pv {
namespace {

constexpr Duration kRescanPeriod = std::chrono::seconds(2);

}  // namespace

std::shared_ptr<Hub> Hub::Start(const ContextPtr& parent, Options opts, const std::vector<Target>& targets,
                                HubEventFunc onEvent, HubDeps deps) {
  std::shared_ptr<Hub> h(new Hub());
  h->opts_ = NormalizeOptions(std::move(opts));
  h->deps_ = std::move(deps);
  auto [ctx, cancel] = Context::WithCancel(parent ? parent : Context::Background());
  if (h->opts_.MaxDur > Duration(0)) {
    // The run's only deadline, counted from the hub's start.
    std::tie(ctx, cancel) = Context::WithTimeout(ctx, h->opts_.MaxDur);
  }
  h->ctx_ = ctx;
  h->cancel_ = cancel;
  h->started_ = Now();
  h->startedSteady_ = std::chrono::steady_clock::now();
  h->onEvent_ = std::move(onEvent);
  h->dispatcher_ = std::make_unique<Dispatcher>();
  h->table_ = std::make_shared<SharedTable>(h->deps_.TableOrSystem(), h->opts_.Interval);
  // Candidates are never loopback connections: the table leaves them out
  // until a typed-in loopback target needs them.
  h->table_->SetLoopbackPeers(false);
  h->hostnames_ = std::make_unique<HostnameCache>();
  h->AddStreams(targets);
  // Both threads are joined by the destructor before anything they use goes.
  Hub* self = h.get();
  h->watchThread_ = std::thread([self] { self->WatchNewStreams(); });
  h->stopThread_ = std::thread([self] { self->StopThread(); });
  return h;
}

Hub::~Hub() {
  Stop();
  if (watchThread_.joinable()) watchThread_.join();
  if (stopThread_.joinable()) stopThread_.join();
  // Sessions join their runner threads; a session added by a rescan that
  // raced the stop has ended its context already and returns after one tick.
  std::map<std::string, std::shared_ptr<Session>> sessions;
  {
    std::lock_guard lk(mu_);
    sessions.swap(streams_);
  }
  sessions.clear();
  // Runners have stopped posting; deliver what is queued and join.
  dispatcher_.reset();
}

void Hub::Stop() {
  if (cancel_) cancel_();
  done_->Wait();
}

bool Hub::KnownLocked(const Target& target) const { return streams_.count(StreamKey(target)) != 0; }

std::vector<Target> Hub::AddStreams(std::vector<Target> targets) {
  // Drop what cannot be added before anything waits on the network.
  std::vector<Target> fresh;
  {
    std::lock_guard lk(mu_);
    for (Target& t : targets) {
      if (t.RemoteIP.empty() || t.RemotePort == 0 || KnownLocked(t)) continue;
      bool dup = false;
      for (const Target& f : fresh) dup = dup || StreamKey(f) == StreamKey(t);
      if (!dup) fresh.push_back(std::move(t));
    }
  }
  // Each stream's Now Playing address is resolved once, here, without the
  // lock: a poll of the faces never waits for it.
  for (Target& t : fresh) ResolveNP(t, opts_.NPURL, deps_);
  std::vector<Target> added;
  std::lock_guard lk(mu_);
  for (Target& t : fresh) {
    if (AddStreamLocked(t)) added.push_back(std::move(t));
  }
  return added;
}

bool Hub::AddStreamLocked(Target t) {
  if (t.RemoteIP.empty() || t.RemotePort == 0) return false;
  std::string key = StreamKey(t);
  if (streams_.count(key)) return false;
  if (IsLoopback(t.RemoteIP)) table_->SetLoopbackPeers(true);
  Options sessionOpts = opts_;
  sessionOpts.MaxDur = Duration(0);
  Dispatcher* dispatcher = dispatcher_.get();
  const HubEventFunc* onEvent = &onEvent_;
  auto deliver = [dispatcher, onEvent, key](const Event& ev) {
    if (!*onEvent) return;
    dispatcher->Post([onEvent, key, ev] { (*onEvent)(key, ev); });
  };
  streams_[key] = Session::StartResolved(ctx_, sessionOpts, std::move(t), std::move(deliver), deps_, table_);
  order_.push_back(key);
  return true;
}

void Hub::WatchNewStreams() {
  Ticker ticker(kRescanPeriod);
  uint64_t seen = 0;
  while (ticker.Wait(ctx_)) {
    // The reading the streams share (a new one when it has aged), with
    // host names for the connections that can become candidates. Both
    // byte-counter sides are the same reading, so no upload-shape points,
    // as in an immediate second reading.
    auto reading = table_->Get(&seen);
    if (!reading) continue;
    std::vector<Conn> conns = **reading;
    if (deps_.Enrich) {
      deps_.Enrich(conns);
    } else {
      hostnames_->Enrich(conns);
    }
    std::vector<Target> found;
    {
      std::lock_guard lk(mu_);
      for (const Conn& c : ScoreCandidates(conns, {})) {
        Target t = TargetFromConn(c);
        if (!KnownLocked(t)) found.push_back(std::move(t));
      }
    }
    std::vector<Target> added = AddStreams(std::move(found));
    if (!onEvent_) continue;
    for (const Target& t : added) {
      Event ev;
      ev.Time = Now();
      ev.Kind = kDiscovered;
      ev.Message = fmt::format("New stream detected \u2014 tracking {} ({} PID {})", t.Addr(), t.Process, t.PID);
      ev.RTTMs = 0;
      std::string key = StreamKey(t);
      dispatcher_->Post([this, key, ev] { onEvent_(key, ev); });
    }
  }
  watchDone_->Cancel();
}

void Hub::StopThread() {
  ctx_->Wait();
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard lk(mu_);
    for (auto& [key, s] : streams_) sessions.push_back(s);
  }
  for (auto& s : sessions) s->Stop();
  watchDone_->Wait();
  // Deliver the events recorded before the stop, so that a face that waits
  // for done sees them before it prints the report.
  dispatcher_->Drain();
  done_->Cancel();
}

size_t Hub::StreamCount() const {
  std::lock_guard lk(mu_);
  return streams_.size();
}

std::vector<StreamSnapshot> Hub::Snapshots() const {
  std::lock_guard lk(mu_);
  std::vector<StreamSnapshot> out;
  out.reserve(order_.size());
  for (const std::string& key : order_) {
    auto it = streams_.find(key);
    if (it == streams_.end()) continue;
    const Session& s = *it->second;
    StreamSnapshot snap;
    snap.Key = key;
    std::tie(snap.Samples, snap.Events) = s.GetRunner().Snapshot();
    Target t = s.ReadTarget();
    snap.Endpoint = t.Addr();
    snap.Process = t.Process;
    snap.PID = t.PID;
    snap.Cycles = s.GetRunner().CycleCount();
    if (!snap.Samples.empty()) snap.TCP = snap.Samples.back().TCPConnected;
    out.push_back(std::move(snap));
  }
  return out;
}

WrittenReport Hub::WriteReport() const {
  std::vector<StreamBundle> bundles;
  Duration runDur;
  std::string folder;
  {
    std::lock_guard lk(mu_);
    for (const std::string& key : order_) {
      auto it = streams_.find(key);
      if (it == streams_.end()) continue;
      const Session& s = *it->second;
      StreamBundle b;
      std::tie(b.Samples, b.Events) = s.GetRunner().Snapshot();
      b.Path = s.GetRunner().Path();
      TimePoint now = Now();
      Target t = s.ReadTarget();
      b.Meta.GeneratedAt = now;
      b.Meta.Process = t.Process;
      b.Meta.PID = t.PID;
      b.Meta.Endpoint = t.Addr();
      b.Meta.RemoteIP = t.RemoteIP;
      b.Meta.NPURL = t.NPURL;
      b.Meta.Duration = std::chrono::steady_clock::now() - s.StartedSteady();
      b.Verdict = Analyze(b.Samples, b.Events);
      bundles.push_back(std::move(b));
    }
    runDur = std::chrono::steady_clock::now() - startedSteady_;
    folder = opts_.OutDir;
  }
  return WriteMultiBundle(folder, runDur, std::move(bundles));
}

}  // namespace pv
