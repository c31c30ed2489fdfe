#include "hub/session.h"

#include <cassert>
#include "discover/score.h"
#include "monitor/manual_target.h"

namespace pv {

CheckAndFollowFunc MakeCheckAndFollow(std::mutex& targetMu, Target& target, std::shared_ptr<SharedTable> table) {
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
          ApplyConn(target, c);
          return {true, c.BytesOut};
        }
      }
      // The neighbouring server port from the same program.
      for (const Conn& c : conns) {
        if (c.RemoteAddr != target.RemoteIP) continue;
        int diff = static_cast<int>(c.RemotePort) - static_cast<int>(target.RemotePort);
        if ((diff == 1 || diff == -1) && SameProcess(c.Process, target.Process)) {
          ApplyConn(target, c);
          return {true, c.BytesOut};
        }
      }
      // A typed-in target counts as up without a matching row.
      if (IsManualTarget(target)) return {true, 0};
      return {false, 0};
    }
    auto cands = ScoreCandidates(conns, {});
    if (cands.empty()) return {false, 0};
    ApplyConn(target, cands.front());
    return {true, cands.front().BytesOut};
  };
}

CheckAndFollowFunc MakeCheckAndFollow(std::mutex& targetMu, Target& target, std::shared_ptr<TableSource> table) {
  return MakeCheckAndFollow(targetMu, target, std::make_shared<SharedTable>(std::move(table), Duration(0)));
}

std::shared_ptr<Session> Session::Start(const ContextPtr& parent, Options opts, Target target,
                                        std::function<void(const Event&)> onEvent, const HubDeps& deps) {
  opts = NormalizeOptions(std::move(opts));
  ResolveNP(target, opts.NPURL, deps);
  return StartResolved(parent, std::move(opts), std::move(target), std::move(onEvent), deps,
                       std::make_shared<SharedTable>(deps.TableOrSystem(), Duration(0)));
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
  CheckAndFollowFunc alive = MakeCheckAndFollow(self->targetMu_, self->target_, std::move(table));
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
