#pragma once
// The multi-stream engine that both faces drive: one session per stream,
// new streams attached every 2 seconds, snapshots for the live display, an
// orderly stop and the report of the whole run.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/dispatcher.h"
#include "base/options.h"
#include "discover/hostnames.h"
#include "discover/shared_table.h"
#include "hub/session.h"
#include "monitor/records.h"
#include "monitor/target.h"
#include "report/bundle.h"

namespace pv {

/// One stream as the faces see it: data only; each face formats it in its
/// own words.
struct StreamSnapshot {
  std::string Key;       // StreamKey of the target, the stream's identity in the hub
  std::string Endpoint;  // Target.Addr()
  std::string Process;
  uint32_t PID = 0;
  bool TCP = false;      // latest sample's TCPConnected
  int64_t Cycles = 0;
  EventList Events;
  SampleList Samples;
};

/// Receives every event of every stream, tagged with the stream key. Called
/// on the hub's delivery thread (and the rescan thread for "discovered"),
/// never with the hub's lock held, never after the hub is destroyed.
using HubEventFunc = std::function<void(const std::string& key, const Event& ev)>;

class Hub {
 public:
  /// startHub: normalises opts, starts a session per target (duplicates and
  /// targets without address or port are skipped), the rescan thread and
  /// the stop thread. MaxDur > 0 is the run's only deadline.
  /// The hub's delivery thread calls onEvent; a face must not drop its
  /// last reference to the hub from inside that callback.
  static std::shared_ptr<Hub> Start(const ContextPtr& parent, Options opts, const std::vector<Target>& targets,
                                    HubEventFunc onEvent, HubDeps deps = {});
  /// Stops the hub and joins every thread it started.
  ~Hub();

  /// Ends the hub and waits until every session and the rescan thread have
  /// stopped. Idempotent.
  void Stop();
  size_t StreamCount() const;
  std::vector<StreamSnapshot> Snapshots() const;
  /// The report of the whole run (single-stream layout for one stream).
  /// Builds the bundles under the hub's lock and writes the files after
  /// releasing it.
  WrittenReport WriteReport() const;

  /// Closed when the hub has stopped completely and the events recorded
  /// until then have been delivered. An event callback must therefore never
  /// wait for the hub to stop.
  const ContextPtr& Done() const { return done_; }
  TimePoint Started() const { return started_; }
  const Options& Opts() const { return opts_; }

  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

 private:
  Hub() = default;
  // Adds a stream for a target whose Now Playing URL is resolved; false
  // for a duplicate or a target without address or port.
  bool AddStreamLocked(Target target);
  bool KnownLocked(const Target& target) const;
  // Resolves the targets' Now Playing URLs (network; call without the
  // lock), then adds them under the lock. Returns the ones added.
  std::vector<Target> AddStreams(std::vector<Target> targets);
  void WatchNewStreams();
  void StopThread();

  Options opts_;
  HubDeps deps_;
  // One table reading per interval for every stream and the rescan, and
  // the run's reverse lookups.
  std::shared_ptr<SharedTable> table_;
  std::unique_ptr<HostnameCache> hostnames_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Session>> streams_;
  std::vector<std::string> order_;
  TimePoint started_;
  SteadyTime startedSteady_;  // for durations: immune to wall-clock steps
  CancelFunc cancel_;
  ContextPtr ctx_;
  HubEventFunc onEvent_;
  ContextPtr done_ = Context::NewSignal();
  ContextPtr watchDone_ = Context::NewSignal();
  std::unique_ptr<Dispatcher> dispatcher_;
  std::thread watchThread_;
  std::thread stopThread_;
};

}  // namespace pv
