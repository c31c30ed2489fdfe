#pragma once
// One monitored stream: a runner bound to a target, with the check-and-follow callback
// that follows the encoder's connection through the TCP table on every tick
// (new local port, new process id, the neighbouring server port). The
// functions that turn discovery results into targets are in candidates.h.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/options.h"
#include "discover/conn.h"
#include "discover/shared_table.h"
#include "discover/tcp_table.h"
#include "hub/candidates.h"
#include "monitor/records.h"
#include "monitor/runner.h"
#include "monitor/target.h"

namespace pv {

class Session {
 public:
  /// startSession: resolves the Now Playing URL (may block up to 2 s), then
  /// starts the runner on a thread of its own; the first tick runs at once.
  static std::shared_ptr<Session> Start(const ContextPtr& parent, Options opts, Target target,
                                        std::function<void(const Event&)> onEvent, const HubDeps& deps = {});
  /// The same for a target whose Now Playing URL has been resolved already
  /// (ResolveNP), reading the connection table through `table`, which the
  /// hub shares between its streams. Does not wait on the network.
  static std::shared_ptr<Session> StartResolved(const ContextPtr& parent, Options opts, Target target,
                                                std::function<void(const Event&)> onEvent, const HubDeps& deps,
                                                std::shared_ptr<SharedTable> table);
  /// Stops and joins the runner thread.
  ~Session();

  /// Ends the session and waits until its runner has returned.
  void Stop();

  /// A copy of the target, read under the target lock.
  Target ReadTarget() const;
  const Runner& GetRunner() const { return *runner_; }
  TimePoint Started() const { return started_; }
  SteadyTime StartedSteady() const { return startedSteady_; }
  /// Closed when the runner's Run has returned.
  const ContextPtr& Done() const { return done_; }

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

 private:
  Session() = default;

  Options opts_;
  Target target_;
  mutable std::mutex targetMu_;
  std::unique_ptr<Runner> runner_;
  TimePoint started_;
  SteadyTime startedSteady_;
  ContextPtr ctx_;
  CancelFunc cancel_;
  ContextPtr done_ = Context::NewSignal();
  std::thread thread_;
};

/// The check-and-follow callback of a session: looks the target up in a table reading
/// newer than the one of its previous call and follows the connection,
/// writing the target under the target lock. Only one thread may call it
/// (the runner's own; asserted in debug builds).
CheckAndFollowFunc MakeCheckAndFollow(std::mutex& targetMu, Target& target, std::shared_ptr<SharedTable> table);
/// The same with a table of its own, read afresh on every call.
CheckAndFollowFunc MakeCheckAndFollow(std::mutex& targetMu, Target& target, std::shared_ptr<TableSource> table);

}  // namespace pv
