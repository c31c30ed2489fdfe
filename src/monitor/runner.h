#pragma once
// The monitor runner: watches one encoder stream. Each tick asks the session
// whether the encoder's connection is still there (the check-and-follow callback),
// times a fresh TCP connection to the same server, keeps a rolling window of
// probe outcomes, and records one Sample plus any events. The station's Now
// Playing live flag is read on a schedule of its own (see below).
//
// Locking: the network work of a tick (check-and-follow callback, probe) runs without
// any lock into local values; the runner's lock is taken only to record
// them, so Snapshot() answers at once however long the network takes.
//
// Now Playing: a tick asks for a read when none is in flight and records
// whatever answer has arrived by the end of that tick or of a later one.
// One read at a time per stream, each bounded by the probe limit, on a
// thread the runner owns and joins; a slow server therefore never delays
// the next tick's probe.
//
// Path hops: at the first tick with a harbor address and after each
// reconnection (or a new address), a thread the runner owns and joins finds
// the hops towards the harbor (monitor/path_probe.h); Path() reads the
// latest map under a lock of its own. Each tick then sends one probe to the
// router and one to the provider's edge just before its TCP probe and
// collects their answers after it, so the three run side by side: a hop
// answer is waited for at most 250 ms beyond the TCP probe's end (and never
// beyond the probe limit), so a silent hop does not hold the tick for long.
//
// Event delivery: a tick collects the events it raises and, after releasing
// the runner's lock, calls onEvent for each of them synchronously, in the
// order recorded. No thread is started per event, because such a thread
// could outlive whatever it calls into. The hub passes an onEvent that only
// queues the event for its own delivery thread (base/dispatcher.h), so the
// runner never waits for the receiver, and the receiver sees events in the
// order they were recorded.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/append_log.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/timefmt.h"
#include "monitor/nowplaying.h"
#include "monitor/path_map.h"
#include "monitor/path_probe.h"
#include "monitor/records.h"
#include "monitor/target.h"

namespace pv {

/// What a runner reads from the outside world. An empty member means the
/// real thing (system clock, TCPConnectRTT, FetchNowPlayingLive); tests fill
/// them in to drive ticks with a Scripted clock and Scripted answers.
struct RunnerHooks {
  std::function<TimePoint()> Now;
  std::function<Result<double>(const std::string& host, uint16_t port, Duration timeout)> Probe;
  std::function<Result<NowPlaying>(const std::string& url, Duration timeout)> FetchNP;
  /// Runs one Now Playing read. Empty: on the runner's own reader thread.
  /// Tests that script the clock pass one that runs the read at once, so
  /// that its answer lands in the tick that asked for it.
  std::function<void(const std::function<void()>& read)> RunNPRead;
  /// Opens the hop prober towards a harbor address. Empty: the system's
  /// (SystemHopSender), except when Probe is Scripted, where a test sends
  /// no hop probes unless it scripts them here too.
  std::function<Result<std::unique_ptr<HopSender>>(const std::string& harbor)> Hops;
};

class Runner {
 public:
  /// `target` may be null (an all-empty target) and must outlive the runner;
  /// only the runner's own thread, through the check-and-follow callback, may change
  /// it. A config whose Interval is zero or less is replaced by the defaults
  /// as a whole; then an EventCooldown of zero or less becomes 20 s. This is
  /// done here, once, so that Cfg() never changes afterwards.
  Runner(const Target* target, Config cfg, std::function<void(const Event&)> onEvent, RunnerHooks hooks = {});
  /// Waits for a Now Playing read in flight (bounded by its limit) and
  /// joins the reader thread.
  ~Runner();

  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  /// Ticks at once, then every Cfg().Interval until ctx ends (late ticks
  /// collapse into one). A ctx that has already ended still gets the first
  /// tick. Call from the runner's own thread.
  void Run(const ContextPtr& ctx, const CheckAndFollowFunc& alive);

  /// One tick. The check-and-follow callback and the probe run without the lock; the
  /// lock is held only while the results are recorded.
  void Tick(const CheckAndFollowFunc& alive);

  /// The samples and events so far: cheap shared copies, safe to read on
  /// any thread.
  std::pair<SampleList, EventList> Snapshot() const;
  int64_t CycleCount() const;
  /// The latest hops found towards the harbor; all empty before the first
  /// finding has ended. Never waits for the network.
  PathMap Path() const;
  const Config& Cfg() const { return cfg_; }

 private:
  void AddEventLocked(const char* kind, std::string message, double rttMs, std::vector<Event>& pending);
  void TransitionLocked(bool up, const Target& t, Sample& s, std::vector<Event>& pending);
  void StallLocked(bool up, uint64_t bytes, Sample& s, std::vector<Event>& pending);
  void ProbeLocked(const std::optional<Result<double>>& rtt, TimePoint now, Sample& s, std::vector<Event>& pending);
  void NowPlayingLocked(const Result<NowPlaying>& np, Sample& s, std::vector<Event>& pending);
  TimePoint Now() const;
  // Now Playing reads: takes the answer that has arrived, if any, and asks
  // for the next read when none is in flight.
  std::vector<Result<NowPlaying>> TakeNP();
  void RequestNP(const std::string& url);
  void NpReaderLoop();
  void ReadNp(const std::string& url);
  void CheckOwnThread();
  // Path hops.
  bool HopsEnabled() const;
  Result<std::unique_ptr<HopSender>> OpenHops(const std::string& harbor) const;
  void RequestPath(const std::string& harbor);
  void PathFinderLoop();

  const Target* target_;
  const Config cfg_;
  const std::function<void(const Event&)> onEvent_;
  const RunnerHooks hooks_;

  // The thread that runs Run(), once it has started; Tick() asserts (debug
  // builds) that it is the only caller.
  std::thread::id ownThread_;

  // The Now Playing reader: guarded by npMu_, never by mu_.
  std::mutex npMu_;
  std::condition_variable npCv_;
  bool npBusy_ = false;              // a read was asked for and has not answered
  std::optional<std::string> npAsk_;  // URL the reader is to read next
  std::vector<Result<NowPlaying>> npDone_;  // answers not yet recorded
  bool npQuit_ = false;
  std::thread npThread_;

  // The hop finder: guarded by pathMu_, never by mu_.
  mutable std::mutex pathMu_;
  std::condition_variable pathCv_;
  std::optional<std::string> pathAsk_;  // harbor the finder is to trace next
  bool pathQuit_ = false;
  PathHops pathHops_;                   // the latest finding
  std::thread pathThread_;
  ContextPtr pathCtx_;                  // ends a finding in progress at destruction
  // Tick thread only: what the last finding was asked for.
  std::string pathFor_;
  int64_t pathCycle_ = 0;

  mutable std::mutex mu_;
  AppendLog<Sample> samples_;
  AppendLog<Event> events_;
  double lastRTT_ = 0;         // ms of the latest successful probe; 0 until one
  std::deque<bool> probeWin_;  // newest probe outcomes, oldest first
  uint64_t lastTx_ = 0;
  int64_t stallFor_ = 0;       // consecutive ticks with an unchanged count
  std::optional<bool> wasUp_;
  std::optional<bool> wasLive_;
  int64_t cycle_ = 0;
  std::optional<TimePoint> lastHighRTT_;
  std::optional<TimePoint> lastLossEv_;
  bool everSeenUp_ = false;
};

}  // namespace pv
