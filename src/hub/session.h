#pragma once
// One monitored stream: a runner bound to a target, with the alive callback
// that follows the encoder's connection through the TCP table on every tick
// (new local port, new process id, the neighbouring server port). Also the
// functions that turn discovery results into targets.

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
#include "monitor/records.h"
#include "monitor/runner.h"
#include "monitor/target.h"

namespace pv {

/// What the engine reads from the outside world. Every member may be left
/// empty for the real thing; tests replace the table (a scripted one), the
/// host-name lookup, the Now Playing probe and the runner's probe and clock.
struct HubDeps {
  std::shared_ptr<TableSource> Table;
  std::function<void(std::vector<Conn>&)> Enrich;                        // EnrichHostnames
  std::function<std::string(const std::string& host, Duration)> ProbeNP;  // ProbeNowPlayingURL
  RunnerHooks Hooks;

  std::shared_ptr<TableSource> table() const { return Table ? Table : TableSource::System(); }
};

class Session {
 public:
  /// startSession: resolves the Now Playing URL (may block up to 2 s), then
  /// starts the runner on a thread of its own; the first tick runs at once.
  static std::shared_ptr<Session> Start(const ContextPtr& parent, Options opts, Target target,
                                        std::function<void(const Event&)> onEvent, const HubDeps& deps = {});
  /// The same for a target whose Now Playing URL has been resolved already
  /// (resolveNP), reading the connection table through `table`, which the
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
  const Options& Opts() const { return opts_; }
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

/// The alive callback of a session: looks the target up in a table reading
/// newer than the one of its previous call and follows the connection,
/// writing the target under the target lock. Only one thread may call it
/// (the runner's own; asserted in debug builds).
AliveFunc makeAlive(std::mutex& targetMu, Target& target, std::shared_ptr<SharedTable> table);
/// The same with a table of its own, read afresh on every call.
AliveFunc makeAlive(std::mutex& targetMu, Target& target, std::shared_ptr<TableSource> table);

/// Copies a connection's identity into a target (process and host name
/// only when known).
void applyConn(Target& target, const Conn& conn);
/// Same program: trimmed, last path component, lower-cased, non-empty.
bool sameProcess(std::string_view a, std::string_view b);

/// Two table snapshots `wait` apart, host names, scoring: the candidates,
/// best first.
Result<std::vector<Conn>> ScanCandidates(Duration wait, const HubDeps& deps = {});
/// The target that follows a connection (no Now Playing URL yet).
Target targetFromConn(const Conn& c);
/// One target per remote endpoint, the first connection of each winning.
std::vector<Target> targetsFromConns(const std::vector<Conn>& conns);
/// Sets the target's Now Playing URL from the option, or from a probe of
/// the host name when no option is given.
void resolveNP(Target& target, const std::string& npURL, const HubDeps& deps = {});

}  // namespace pv
