/*
 * Exercises Runner through its hooks, with no network and, in most tests, no real clock. Harness
 * builds a runner whose clock, TCP probe and Now Playing reads are scripted queues; it runs each
 * read inline and records every probe call and delivered event. Tests then compare the samples and
 * events in Snapshot() against traced expectations. ScriptedPath stands in for the hop prober,
 * shared by the tick thread and the path finder thread. Hold gates a hook so threaded tests can
 * show that Snapshot(), ticks and polls go on while a probe, a read or a path finding is stuck.
 */
#include "monitor/runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace pv {
namespace {

using namespace std::chrono_literals;

// A successful probe: the runner copies the value into both ProbeRTTMs and ConnectRTTMs and counts
// a success in the loss window.
Result<double> ProbeOK(double ms) { return ms; }
// A failed probe; the runner never looks at the error text, it only counts a failure in the
// window.
Result<double> ProbeFail() { return std::unexpected(Error("dial tcp 192.0.2.10:8005: i/o timeout")); }
Result<NowPlaying> NP(bool live, std::string name = "") { return NowPlaying{live, std::move(name)}; }
// A failed read leaves LiveIsLive absent and the last live state unchanged.
Result<NowPlaying> NPFail() { return std::unexpected(Error("HTTP 502")); }

Target Butt() {
  Target t;
  t.RemoteIP = "192.0.2.10";
  t.RemotePort = 8005;
  t.PID = 4242;
  t.Process = "butt.exe";
  return t;
}

// Drives a runner tick by tick: a Scripted clock that moves on by the
// interval after every tick, Scripted probe and Now Playing answers (a probe
// past its script succeeds in fallbackRTT ms), and a recorder of what the runner
// asked for and delivered.
struct Harness {
  Target target = Butt();
  bool nullTarget = false;
  // A fixed start, so each event Time can be checked as clock minus one interval after the tick.
  TimePoint clock = TimePoint{} + std::chrono::hours(480000);
  // Taken front first, one per tick that has an endpoint; when empty, the probe answers
  // fallbackRTT.
  std::deque<Result<double>> probes;
  // One answer per Now Playing read; once empty, every read fails.
  std::deque<Result<NowPlaying>> nps;
  double fallbackRTT = 10;  // the probe's answer once the script has run out
  struct ProbeCall {
    std::string host;
    uint16_t port;
    Duration timeout;
  };
  // Every probe the runner dialled, so tests can check the chosen host, port and timeout.
  std::vector<ProbeCall> probeCalls;
  std::vector<std::string> npCalls;
  std::vector<Event> delivered;
  std::unique_ptr<Runner> runner;

  // nullTarget is read only here, so set it before Make; probes and nps are read by the hooks at
  // call time and may be changed between ticks. Hops is left empty while Probe is scripted, so
  // HopsEnabled() is false and these runners never send hop probes or start a path finding.
  void Make(Config cfg = DefaultConfig()) {
    RunnerHooks hooks;
    hooks.Now = [this] { return clock; };
    hooks.Probe = [this](const std::string& h, uint16_t p, Duration to) -> Result<double> {
      probeCalls.push_back({h, p, to});
      if (probes.empty()) return fallbackRTT;
      auto r = probes.front();
      probes.pop_front();
      return r;
    };
    hooks.FetchNP = [this](const std::string& url, Duration) -> Result<NowPlaying> {
      npCalls.push_back(url);
      if (nps.empty()) return NPFail();
      auto r = nps.front();
      nps.pop_front();
      return r;
    };
    // The read runs at once, so that its answer lands in the tick that
    // asked for it.
    hooks.RunNPRead = [](const std::function<void()>& read) { read(); };
    runner = std::make_unique<Runner>(nullTarget ? nullptr : &target, cfg,
                                      [this](const Event& ev) { delivered.push_back(ev); }, hooks);
  }
  // One tick with the encoder connected or not and the given byte count.
  const Sample& Tick(bool up, uint64_t bytes = 0) {
    // up and bytes are captured by value; the callback is the tick's only source of the connection
    // state.
    runner->Tick([=] { return std::pair<bool, uint64_t>{up, bytes}; });
    // The sample's Time is taken before this advance, so it equals clock minus Interval
    // afterwards.
    clock += runner->Cfg().Interval;
    // The returned reference points into last, so it is valid only until the next Tick replaces
    // it; tests that keep a sample longer copy it.
    last = runner->Snapshot().first;
    return last.back();
  }
  std::vector<Event> Events() const { return runner->Snapshot().second.ToVector(); }
  std::vector<Event> EventsOf(const std::string& kind) const {
    std::vector<Event> out;
    for (const Event& e : Events()) {
      if (e.Kind == kind) out.push_back(e);
    }
    return out;
  }
  SampleList last;
};

// A Scripted path for the hop probes, shared by the runner's tick thread
// and its path finder: TTL 1 is a home router, TTL 2 a second home router,
// TTL 3 the provider's edge, TTL 4 the harbor (TTL 2 is only ever sent by a
// path finding). A probe sent while the gate is closed waits for it.
struct ScriptedPath {
  // Guards sent, gateOpen and the scripted answers, since the finder thread and the tick thread
  // both send.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> sent;
  // Probes sent while closed are marked as finding probes and wait at the gate; that is how a test
  // holds a path finding in place.
  bool gateOpen = true;
  bool providerSilent = false;
  double routerMs = 0.7, providerMs = 5.5;

  // Its answer is fixed at Send time; finding is fixed then too, so a probe sent after the gate
  // opens never waits.
  struct Probe : HopProbe {
    ScriptedPath* path;
    HopAnswer answer;
    bool finding;
    HopAnswer Wait(SteadyTime deadline) override {
      std::unique_lock g(path->mu);
      // On reaching the deadline with the gate still closed, it returns a default-constructed
      // answer instead of the scripted one.
      if (finding && !path->cv.wait_until(g, deadline, [&] { return path->gateOpen; })) return {};
      return answer;
    }
  };
  struct Sender : HopSender {
    ScriptedPath* path;
    Result<std::unique_ptr<HopProbe>> Send(int ttl) override {
      std::lock_guard g(path->mu);
      path->sent.push_back(ttl);
      auto p = std::make_unique<Probe>();
      p->path = path;
      // Copies the gate state at send time: closed means this probe belongs to a held finding.
      p->finding = !path->gateOpen;
      if (ttl == 1) p->answer = {HopAnswer::Kind::Hop, "192.168.1.1", path->routerMs};
      if (ttl == 2) p->answer = {HopAnswer::Kind::Hop, "10.0.0.1", 1.0};
      // With providerSilent set, TTL 3 keeps the default answer, which the tests expect to come
      // out as -1 ms.
      if (ttl == 3 && !path->providerSilent) p->answer = {HopAnswer::Kind::Hop, "203.0.113.1", path->providerMs};
      if (ttl >= 4) p->answer = {HopAnswer::Kind::Reached, "192.0.2.10", 20};
      return p;
    }
  };
};

// First tick with the encoder up: wasUp_ is still unset, so connected() runs, giving cycle 1 and
// an event with RTT 0. The probe answers fallbackRTT (10) with the default 1500 ms limit.
TEST(Runner, FirstTickConnected) {
  Harness h;
  h.Make();
  const Sample& s = h.Tick(true, 1000);
  auto evs = h.Events();
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].Kind, kConnected);
  EXPECT_EQ(evs[0].Message, "Cycle 1 — tracking 192.0.2.10:8005 (butt.exe PID 4242)");
  EXPECT_EQ(evs[0].RTTMs, 0);
  EXPECT_EQ(evs[0].Time, h.clock - 1s);
  EXPECT_EQ(s.Cycle, 1);
  EXPECT_TRUE(s.TCPConnected);
  EXPECT_EQ(s.BytesOut, 1000u);
  EXPECT_TRUE(s.ProbeOK);
  EXPECT_EQ(s.ProbeRTTMs, 10);
  EXPECT_EQ(s.ConnectRTTMs, 10);
  ASSERT_EQ(h.probeCalls.size(), 1u);
  EXPECT_EQ(h.probeCalls[0].host, "192.0.2.10");
  EXPECT_EQ(h.probeCalls[0].port, 8005);
  EXPECT_EQ(h.probeCalls[0].timeout, 1500ms);
  EXPECT_EQ(h.runner->CycleCount(), 1);
}

// A first tick with the encoder down raises waiting, labelled by ProbeLabel. Without both an
// address and a port there is no probe, so the sample keeps its -1 defaults; the loss window stays
// empty, which leaves LossWindowPct at 0.
TEST(Runner, FirstTickWaitingNamesTheProbeTarget) {
  struct Case {
    const char* name;
    Target target;
    bool null;
    const char* label;
    bool probed;
  };
  Target manual;
  manual.Process = "(manual)";
  Target proc;
  proc.Process = "ffmpeg";
  // HasEndpoint needs RemotePort too, so this falls to the process name.
  proc.RemoteIP = "192.0.2.10";  // no port: still no endpoint
  Target named = Butt();
  named.Hostname = "radio.example.org";
  const Case cases[] = {
      {"manual, all empty", manual, false, "any live encoder", false},
      {"no process", Target{}, false, "any live encoder", false},
      {"null target", Target{}, true, "any live encoder", false},
      {"process without endpoint", proc, false, "ffmpeg", false},
      {"endpoint with host name", named, false, "radio.example.org:8005", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.target = c.target;
    h.nullTarget = c.null;
    h.Make();
    const Sample& s = h.Tick(false);
    auto evs = h.Events();
    ASSERT_EQ(evs.size(), 1u);
    EXPECT_EQ(evs[0].Kind, kWaiting);
    EXPECT_EQ(evs[0].Message, std::string("Armed — waiting for encoder toward ") + c.label);
    EXPECT_EQ(s.Cycle, 0);
    EXPECT_EQ(h.probeCalls.size(), c.probed ? 1u : 0u);
    if (!c.probed) {
      EXPECT_FALSE(s.ProbeOK);
      EXPECT_EQ(s.ProbeRTTMs, -1);
      EXPECT_EQ(s.ConnectRTTMs, -1);
      EXPECT_EQ(s.LossWindowPct, 0);
    }
  }
}

// HostForProbe dials Hostname only when it is a name; address literals, v4 or v6, fall back to
// RemoteIP.
TEST(Runner, ProbeHostChoice) {
  struct Case {
    const char* hostname;
    const char* dialled;
  };
  const Case cases[] = {
      {"", "192.0.2.10"},
      {"radio.example.org", "radio.example.org"},
      {"198.51.100.7", "192.0.2.10"},  // an address literal is not a name
      {"2001:db8::1", "192.0.2.10"},
  };
  for (const auto& c : cases) {
    Harness h;
    h.target.Hostname = c.hostname;
    h.Make();
    h.Tick(true, 1);
    ASSERT_EQ(h.probeCalls.size(), 1u);
    EXPECT_EQ(h.probeCalls[0].host, c.dialled) << c.hostname;
  }
}

// waiting is raised only while wasUp_ is unset, so the second down tick raises nothing. The first
// up tick finds everSeenUp_ false and takes connected(), cycle 1, not reconnected.
TEST(Runner, WaitingThenConnectedIsCycleOne) {
  Harness h;
  h.Make();
  EXPECT_EQ(h.Tick(false).Cycle, 0);
  EXPECT_EQ(h.Tick(false).Cycle, 0);
  EXPECT_EQ(h.Tick(true, 10).Cycle, 1);
  auto evs = h.Events();
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[0].Kind, kWaiting);
  EXPECT_EQ(evs[1].Kind, kConnected);
  EXPECT_EQ(evs[1].Message, "Cycle 1 — tracking 192.0.2.10:8005 (butt.exe PID 4242)");
  EXPECT_EQ(h.runner->CycleCount(), 1);
}

TEST(Runner, DisconnectAndReconnect) {
  Harness h;
  // Becomes lastRTT_: the messages round it with {:.0f} to 49, while the events' RTTMs keep 48.6.
  h.fallbackRTT = 48.6;
  h.Make();
  h.Tick(true, 100);
  const Sample& down = h.Tick(false);
  EXPECT_EQ(down.Note, "session dropped");
  // cycle_ rises only on reconnection, so the drop tick still carries cycle 1.
  EXPECT_EQ(down.Cycle, 1);
  EXPECT_EQ(h.Tick(false).Note, "");  // only the tick that detects the drop
  // Changed between ticks: the reconnection message is formatted from the target copy taken in
  // that tick.
  h.target.Process = "butt";
  h.target.PID = 5151;
  const Sample& again = h.Tick(true, 200);
  EXPECT_EQ(again.Cycle, 2);
  EXPECT_EQ(h.Tick(true, 300).Cycle, 2);

  auto evs = h.Events();
  ASSERT_EQ(evs.size(), 3u);
  EXPECT_EQ(evs[1].Kind, kDisconnected);
  EXPECT_EQ(evs[1].Message, "Cycle 1 — encoder TCP dropped (path RTT was 49 ms)");
  EXPECT_EQ(evs[1].RTTMs, 48.6);
  EXPECT_EQ(evs[2].Kind, kReconnected);
  EXPECT_EQ(evs[2].Message, "Cycle 2 — encoder TCP re-established → 192.0.2.10:8005 (butt PID 5151)");
  EXPECT_EQ(evs[2].RTTMs, 48.6);
  EXPECT_EQ(h.runner->CycleCount(), 2);
}

// Trace for defaults: tick 1 only stores lastTx_ = 5000; ticks 2..7 raise stallFor_ to 6, and 6 ×
// 1 s ≥ 6 fires at tick 7, resetting the count, so again at 13 and 19. With 2 s ticks, 3 × 2 ≥ 6
// fires at ticks 4, 7, 10. A 0 count resets stallFor_ but keeps lastTx_, so alternating never
// stalls.
TEST(Runner, TxStall) {
  struct Case {
    const char* name;
    Duration interval;
    int64_t stallSeconds;
    std::vector<uint64_t> bytes;  // per tick; 0 = not available
    std::vector<size_t> stallTicks;  // 1-based
  };
  auto frozen = [](size_t n) { return std::vector<uint64_t>(n, 5000); };
  std::vector<uint64_t> alternating;
  for (int i = 0; i < 20; i++) alternating.push_back(i % 2 ? 5000 : 0);
  std::vector<uint64_t> growing;
  for (uint64_t i = 1; i <= 20; i++) growing.push_back(i * 1000);
  // Ticks 1-5 stay at 5000 (count reaches 4); tick 6 moves to 5001 and resets; ticks 6-14 run
  // 5001..5009; ticks 15-20 repeat 5009, counting 1..6, so only tick 20 fires.
  std::vector<uint64_t> resumes = frozen(5);
  for (uint64_t i = 1; i <= 9; i++) resumes.push_back(5000 + i);  // moves, then...
  for (int i = 0; i < 6; i++) resumes.push_back(5009);             // ...freezes again
  const Case cases[] = {
      {"defaults", 1s, 6, frozen(20), {7, 13, 19}},
      {"half-second ticks count as one second", 500ms, 6, frozen(20), {7, 13, 19}},
      {"two-second ticks", 2s, 6, frozen(10), {4, 7, 10}},
      {"alternating with no count", 1s, 6, alternating, {}},
      {"growing", 1s, 6, growing, {}},
      {"frozen again after moving", 1s, 6, resumes, {20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    Config cfg;
    cfg.Interval = c.interval;
    cfg.StallSeconds = c.stallSeconds;
    h.fallbackRTT = 33;
    h.Make(cfg);
    std::vector<size_t> got;
    for (size_t i = 0; i < c.bytes.size(); i++) {
      const Sample& s = h.Tick(true, c.bytes[i]);
      if (s.Note == "tx stall") got.push_back(i + 1);
    }
    EXPECT_EQ(got, c.stallTicks);
    auto stalls = h.EventsOf(kTxStall);
    ASSERT_EQ(stalls.size(), c.stallTicks.size());
    for (const Event& e : stalls) {
      EXPECT_EQ(e.Message, "Outbound bytes not increasing while TCP still ESTABLISHED");
      EXPECT_EQ(e.RTTMs, 33);
    }
  }
}

// The down tick zeroes lastTx_ and stallFor_. The first up tick only stores 5000 again, the next
// five count 1..5, and the seventh reaches 6.
TEST(Runner, DisconnectResetsTheStallCount) {
  Harness h;
  h.Make();
  for (int i = 0; i < 5; i++) h.Tick(true, 5000);
  h.Tick(false, 5000);
  for (int i = 0; i < 6; i++) EXPECT_EQ(h.Tick(true, 5000).Note, "") << i;
  EXPECT_EQ(h.Tick(true, 5000).Note, "tx stall");
}

// The threshold is inclusive (150 fires) and the 20 s cooldown counts from the last raised event:
// 19 s after it is blocked, 20 s fires. 249.5 shows as 250 in the message, while RTTMs keeps the
// exact value.
TEST(Runner, HighRTTCooldown) {
  // Seconds after the first tick, the probe time, and the message raised.
  struct At {
    int seconds;
    double rtt;
    const char* message;  // null = nothing raised
  };
  const At ats[] = {{0, 200, "High path RTT: 200 ms"},
                    {10, 200, nullptr},  // within the 20 s cooldown
                    {15, 149.9, nullptr},
                    {19, 150, nullptr},
                    {20, 150, "High path RTT: 150 ms"},  // at the threshold, cooldown over
                    {39, 500, nullptr},
                    {40, 249.5, "High path RTT: 250 ms"}};
  Harness h;
  h.Make();
  TimePoint start = h.clock;
  for (const auto& a : ats) {
    SCOPED_TRACE(a.seconds);
    // Set directly, overriding the harness's advance, so each tick lands at its listed second.
    h.clock = start + std::chrono::seconds(a.seconds);
    h.probes = {ProbeOK(a.rtt)};
    size_t before = h.EventsOf(kHighRTT).size();
    h.Tick(true, 1);
    auto highs = h.EventsOf(kHighRTT);
    ASSERT_EQ(highs.size(), before + (a.message ? 1 : 0));
    if (a.message) {
      EXPECT_EQ(highs.back().Message, a.message);
      EXPECT_EQ(highs.back().RTTMs, a.rtt);
    }
  }
}

// packet_loss needs pct ≥ 5 and more than one failure. 1 of 2 is 50% but a single failure. 2 of 40
// is exactly 5% at tick 40. With 58 ok then 3 fails, tick 61 pops the oldest success: 3 of 60 =
// 5%. In the last case, tick 3 (2 of 3, 67%) fires and the 1 s ticks up to 7 stay inside the
// cooldown.
TEST(Runner, ProbeWindowAndLoss) {
  struct Case {
    const char* name;
    std::vector<bool> probes;  // true = success
    double lastPct;
    std::vector<std::string> messages;
  };
  auto seq = [](std::initializer_list<std::pair<bool, int>> runs) {
    std::vector<bool> v;
    for (auto [ok, n] : runs) v.insert(v.end(), n, ok);
    return v;
  };
  const Case cases[] = {
      {"two probes, one failure", seq({{true, 1}, {false, 1}}), 50, {}},
      {"forty probes, two failures", seq({{true, 38}, {false, 2}}), 5, {"Probe failures 5% over last 40 samples"}},
      {"forty probes, one failure", seq({{true, 39}, {false, 1}}), 2.5, {}},
      {"window keeps the newest sixty", seq({{true, 58}, {false, 3}}), 5,
       {"Probe failures 5% over last 60 samples"}},
      {"oldest failures leave the window", seq({{false, 1}, {true, 60}}), 0, {}},
      {"cooldown holds the second report", seq({{true, 1}, {false, 6}}), 6.0 / 7.0 * 100,
       {"Probe failures 67% over last 3 samples"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    for (bool ok : c.probes) h.probes.push_back(ok ? ProbeOK(20) : ProbeFail());
    h.Make();
    Sample s;
    // A growing byte count keeps the stall check quiet; s is copied because the harness reference
    // would not survive the next tick.
    for (size_t i = 0; i < c.probes.size(); i++) s = h.Tick(true, i + 1);
    EXPECT_DOUBLE_EQ(s.LossWindowPct, c.lastPct);
    std::vector<std::string> got;
    for (const Event& e : h.EventsOf(kPacketLoss)) {
      got.push_back(e.Message);
      EXPECT_EQ(e.RTTMs, 20);
    }
    EXPECT_EQ(got, c.messages);
  }
}

// Tick 1 has one failure, below the two needed; tick 2 (2 of 2, 100%) fires; the cooldown blocks
// until tick 22, 20 s later, with 22 samples in the window.
TEST(Runner, LossReportedAgainAfterCooldown) {
  Harness h;
  for (int i = 0; i < 30; i++) h.probes.push_back(ProbeFail());
  h.Make();  // one tick per second, cooldown 20 s
  for (int i = 0; i < 30; i++) h.Tick(true, i + 1);
  auto losses = h.EventsOf(kPacketLoss);
  ASSERT_EQ(losses.size(), 2u);  // at ticks 2 and 22
  EXPECT_EQ(losses[1].Time - losses[0].Time, 20s);
  EXPECT_EQ(losses[1].Message, "Probe failures 100% over last 22 samples");
}

// Jitter needs a previous success (lastRTT_ > 0): 40 gives 0; the failure leaves jitter 0 and
// lastRTT_ at 40; 55 gives |55 − 40| = 15; 50.5 gives 4.5.
TEST(Runner, Jitter) {
  Harness h;
  h.probes = {ProbeOK(40), ProbeFail(), ProbeOK(55), ProbeOK(50.5)};
  h.Make();
  std::vector<double> jitter, rtt;
  for (int i = 0; i < 4; i++) {
    const Sample& s = h.Tick(true, i + 1);
    jitter.push_back(s.JitterMs);
    rtt.push_back(s.ProbeRTTMs);
  }
  EXPECT_EQ(jitter, (std::vector<double>{0, 0, 15, 4.5}));
  EXPECT_EQ(rtt, (std::vector<double>{40, -1, 55, 50.5}));
}

// live_on needs a live read after no state or a not-live state; live_off needs a not-live read
// after a recorded live one. A first not-live read raises nothing, and a failed read between live
// and not-live leaves wasLive_ live, so the later read still raises live_off.
TEST(Runner, NowPlayingTransitions) {
  struct Case {
    const char* name;
    std::vector<Result<NowPlaying>> reads;
    std::vector<std::string> kinds;
    std::vector<std::optional<bool>> flags;
  };
  const Case cases[] = {
      {"first read not live", {NP(false)}, {}, {false}},
      {"first read live", {NP(true, "DJ A")}, {kLiveOn}, {true}},
      {"live, failed read, not live", {NP(true, "DJ A"), NPFail(), NP(false)}, {kLiveOn, kLiveOff},
       {true, std::nullopt, false}},
      {"not live then live", {NP(false), NP(true, "DJ B")}, {kLiveOn}, {false, true}},
      {"live stays live", {NP(true, "A"), NP(true, "B")}, {kLiveOn}, {true, true}},
      {"failures only", {NPFail(), NPFail()}, {}, {std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.target.NPURL = "https://radio.example.org";
    h.nps.assign(c.reads.begin(), c.reads.end());
    h.fallbackRTT = 12;
    h.Make();
    std::vector<std::optional<bool>> flags;
    for (size_t i = 0; i < c.reads.size(); i++) flags.push_back(h.Tick(true, i + 1).LiveIsLive);
    EXPECT_EQ(flags, c.flags);
    std::vector<std::string> kinds;
    for (const Event& e : h.Events()) {
      if (e.Kind == kLiveOn || e.Kind == kLiveOff) {
        kinds.push_back(e.Kind);
        EXPECT_EQ(e.RTTMs, 12);
      }
    }
    EXPECT_EQ(kinds, c.kinds);
    // The inline read clears busy within each tick, so each tick asks exactly once.
    EXPECT_EQ(h.npCalls, std::vector<std::string>(c.reads.size(), "https://radio.example.org"));
  }
}

TEST(Runner, NowPlayingMessagesAndSkips) {
  Harness h;
  h.target.NPURL = "https://radio.example.org";
  h.nps = {NP(true, "DJ Test"), NP(false)};
  h.Make();
  EXPECT_EQ(h.Tick(true, 1).LiveStreamer, "DJ Test");
  h.Tick(true, 2);
  auto on = h.EventsOf(kLiveOn);
  auto off = h.EventsOf(kLiveOff);
  ASSERT_EQ(on.size(), 1u);
  ASSERT_EQ(off.size(), 1u);
  EXPECT_EQ(on[0].Message, "Now Playing reports live (DJ Test)");
  EXPECT_EQ(off[0].Message, "Now Playing reports not live (server-side disconnect)");

  // No URL, or polling off: never asked.
  Harness noURL;
  noURL.Make();
  EXPECT_FALSE(noURL.Tick(true, 1).LiveIsLive.has_value());
  EXPECT_TRUE(noURL.npCalls.empty());
  Harness off2;
  off2.target.NPURL = "https://radio.example.org";
  Config cfg;
  cfg.NowPlayingPoll = false;
  off2.Make(cfg);
  off2.Tick(true, 1);
  EXPECT_TRUE(off2.npCalls.empty());
}

// An Interval of 0 replaces the whole config with the defaults, discarding HighRTTMs 80 and
// StallSeconds 2. A negative cooldown alone replaces only EventCooldown, keeping 3 s and 80 ms, so
// a 100 ms probe raises high_rtt.
TEST(Runner, ConfigFallback) {
  Config zeroInterval;
  zeroInterval.Interval = 0s;
  zeroInterval.HighRTTMs = 80;
  zeroInterval.StallSeconds = 2;
  Config zeroCooldown;
  zeroCooldown.Interval = 3s;
  zeroCooldown.HighRTTMs = 80;
  zeroCooldown.EventCooldown = -1s;

  Harness a;
  a.probes = {ProbeOK(100)};
  a.Make(zeroInterval);
  EXPECT_EQ(a.runner->Cfg().Interval, 1s);
  EXPECT_EQ(a.runner->Cfg().HighRTTMs, 150);
  EXPECT_EQ(a.runner->Cfg().StallSeconds, 6);
  a.Tick(true, 1);
  EXPECT_TRUE(a.EventsOf(kHighRTT).empty());  // 100 ms is below the default 150

  Harness b;
  b.probes = {ProbeOK(100)};
  b.Make(zeroCooldown);
  EXPECT_EQ(b.runner->Cfg().Interval, 3s);
  EXPECT_EQ(b.runner->Cfg().HighRTTMs, 80);
  EXPECT_EQ(b.runner->Cfg().EventCooldown, 20s);
  b.Tick(true, 1);
  EXPECT_EQ(b.EventsOf(kHighRTT).size(), 1u);
}

// Tick copies the target only after the callback returns, so the probe and the connected message
// both see port 9000 and ffmpeg within the same tick.
TEST(Runner, TargetChangedByAliveIsSeenInTheSameTick) {
  Harness h;
  h.Make();
  h.runner->Tick([&] {
    h.target.RemotePort = 9000;
    h.target.Process = "ffmpeg";
    return std::pair<bool, uint64_t>{true, 1};
  });
  ASSERT_EQ(h.probeCalls.size(), 1u);
  EXPECT_EQ(h.probeCalls[0].port, 9000);
  EXPECT_EQ(h.Events()[0].Message, "Cycle 1 — tracking 192.0.2.10:9000 (ffmpeg PID 4242)");
}

// Events are delivered after mu_ is released and in the order of the recording steps: transition,
// stall, probe, Now Playing. Here that is connected, then high_rtt (300 ≥ 150), then live_on. All
// three are recorded before the first call, so every Snapshot seen by the receiver holds 3.
TEST(Runner, EventsDeliveredInOrderWithoutTheLock) {
  Harness h;
  h.target.NPURL = "https://radio.example.org";
  h.probes = {ProbeOK(300)};
  h.nps = {NP(true, "DJ")};
  h.Make();
  // A receiver that reads the runner back: this would deadlock if the
  // runner called it with its lock held.
  std::vector<size_t> seenSizes;
  Runner* r = nullptr;
  RunnerHooks hooks;
  hooks.Now = [&] { return h.clock; };
  hooks.Probe = [](const std::string&, uint16_t, Duration) -> Result<double> { return 300.0; };
  hooks.FetchNP = [](const std::string&, Duration) -> Result<NowPlaying> { return NowPlaying{true, "DJ"}; };
  hooks.RunNPRead = [](const std::function<void()>& read) { read(); };
  std::vector<std::string> kinds;
  Runner runner(&h.target, DefaultConfig(),
                [&](const Event& ev) {
                  kinds.push_back(ev.Kind);
                  seenSizes.push_back(r->Snapshot().second.size());
                },
                hooks);
  r = &runner;
  runner.Tick([] { return std::pair<bool, uint64_t>{true, 1}; });
  EXPECT_EQ(kinds, (std::vector<std::string>{kConnected, kHighRTT, kLiveOn}));
  EXPECT_EQ(seenSizes, (std::vector<size_t>{3, 3, 3}));
  auto recorded = runner.Snapshot().second.ToVector();
  ASSERT_EQ(recorded.size(), 3u);
  for (size_t i = 0; i < 3; i++) EXPECT_EQ(recorded[i].Kind, kinds[i]);
}

TEST(Runner, SnapshotsAreIndependentCopies) {
  Harness h;
  h.Make();
  h.Tick(true, 1);
  // Views taken here keep their size, however many samples and events are appended later.
  auto [samples, events] = h.runner->Snapshot();
  // Only the first of these down ticks raises disconnected; the rest raise nothing.
  for (int i = 0; i < 5; i++) h.Tick(false);
  EXPECT_EQ(samples.size(), 1u);
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(h.runner->Snapshot().first.size(), 6u);
  EXPECT_EQ(h.runner->Snapshot().second.size(), 2u);  // connected, disconnected
}

// A cancelled context still gets the first tick, then ticker.Wait returns false. The zero Interval
// brings back the defaults, so HighRTTMs 1 is dropped and 5 ms raises nothing. With onEvent null,
// AddEventLocked only records and the delivery loop has nothing to call.
TEST(Runner, RunWithEndedContextTicksOnce) {
  Target t = Butt();
  std::atomic<int> probes{0};
  RunnerHooks hooks;
  hooks.Probe = [&](const std::string&, uint16_t, Duration) -> Result<double> {
    probes++;
    return 5.0;
  };
  Config cfg;
  cfg.Interval = 0s;  // falls back to the defaults
  cfg.HighRTTMs = 1;
  Runner r(&t, cfg, nullptr, hooks);
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  int alive = 0;
  r.Run(ctx, [&] {
    alive++;
    return std::pair<bool, uint64_t>{true, 10};
  });
  auto [samples, events] = r.Snapshot();
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(probes.load(), 1);
  ASSERT_EQ(samples.size(), 1u);
  ASSERT_EQ(events.size(), 1u);  // no high_rtt: the threshold is back at 150
  EXPECT_EQ(events[0].Kind, kConnected);
  EXPECT_EQ(r.Cfg().Interval, 1s);
}

TEST(Runner, RunTicksUntilCancelled) {
  Target t = Butt();
  RunnerHooks hooks;
  hooks.Probe = [](const std::string&, uint16_t, Duration) -> Result<double> { return 5.0; };
  Config cfg;
  cfg.Interval = 20ms;
  Runner r(&t, cfg, nullptr, hooks);
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::atomic<int> ticks{0};
  std::thread th([&, ctx = ctx] {
    r.Run(ctx, [&] {
      ticks++;
      return std::pair<bool, uint64_t>{true, 10};
    });
  });
  // Polls for up to about 5 s until three ticks have run.
  for (int i = 0; i < 500 && ticks.load() < 3; i++) std::this_thread::sleep_for(10ms);
  cancel();
  th.join();  // Run returned: the ticker wait ends with the context
  int atStop = ticks.load();
  EXPECT_GE(atStop, 3);
  // Each tick records exactly one sample, so the samples match the callback's calls.
  EXPECT_EQ(r.Snapshot().first.size(), static_cast<size_t>(atStop));
  // Longer than the 20 ms interval: a further tick after join would show up here.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ticks.load(), atStop);
}

// A gate a test holds closed while a hook waits at it.
struct Hold {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int entered = 0;
  // Counts the entry and notifies before blocking, so WaitEntered sees a hook that is parked at
  // the gate.
  void Wait() {
    std::unique_lock lk(mu);
    entered++;
    cv.notify_all();
    cv.wait(lk, [&] { return open; });
  }
  bool WaitEntered(int n) {
    std::unique_lock lk(mu);
    // Bounded at 10 s, so a runner that never reaches the hook fails the test instead of hanging
    // it.
    return cv.wait_for(lk, 10s, [&] { return entered >= n; });
  }
  void Open() {
    std::lock_guard lk(mu);
    open = true;
    cv.notify_all();
  }
  int Entered() {
    std::lock_guard lk(mu);
    return entered;
  }
};

// RunNPRead is empty, so the read runs on the runner's reader thread and parks in its gate. The
// probe gate opens for the first tick, closes for the second, which runs on its own thread.
// Snapshot and CycleCount take only mu_, which a tick holds only while recording. np is opened
// last because the destructor joins the reader thread.
TEST(Runner, SnapshotAnswersWhileTheProbeHangs) {
  auto probe = std::make_shared<Hold>();
  auto np = std::make_shared<Hold>();
  Target t = Butt();
  t.NPURL = "https://radio.example.org";
  RunnerHooks hooks;
  hooks.Probe = [probe](const std::string&, uint16_t, Duration) -> Result<double> {
    probe->Wait();
    return 7.0;
  };
  hooks.FetchNP = [np](const std::string&, Duration) -> Result<NowPlaying> {
    np->Wait();
    return NP(true, "DJ");
  };
  Runner r(&t, DefaultConfig(), nullptr, hooks);
  probe->Open();
  r.Tick([] { return std::pair<bool, uint64_t>{true, 1}; });  // a first sample; the NP read stays in flight
  {
    // Close the probe gate for the second tick.
    std::lock_guard lk(probe->mu);
    probe->open = false;
  }
  std::thread ticker([&] { r.Tick([] { return std::pair<bool, uint64_t>{true, 2}; }); });
  // Two entries: the first tick's probe and the second tick's, now held inside the probe.
  ASSERT_TRUE(probe->WaitEntered(2));
  // The tick is inside its probe, and the Now Playing read inside its own
  // wait: the history and the cycle count are still there to read.
  auto [samples, events] = r.Snapshot();
  EXPECT_EQ(samples.size(), 1u);
  EXPECT_EQ(r.CycleCount(), 1);
  EXPECT_EQ(probe->Entered(), 2);  // still held: the answer did not wait for it
  probe->Open();
  ticker.join();
  np->Open();
}

// Tick 1 starts the read on the reader thread; ticks 2 and 3 find npBusy_ and ask for nothing, so
// each still probes at once. WaitEntered covers a reader thread that has not reached the fetch
// yet.
TEST(Runner, SlowNowPlayingNeverDelaysTheProbeAndLandsInALaterSample) {
  auto np = std::make_shared<Hold>();
  std::atomic<int> npCalls{0};
  std::atomic<int> probes{0};
  Target t = Butt();
  t.NPURL = "https://radio.example.org";
  RunnerHooks hooks;
  hooks.Probe = [&](const std::string&, uint16_t, Duration) -> Result<double> {
    probes++;
    return 9.0;
  };
  hooks.FetchNP = [np, &npCalls](const std::string&, Duration) -> Result<NowPlaying> {
    npCalls++;
    np->Wait();
    return NP(true, "DJ Slow");
  };
  Runner r(&t, DefaultConfig(), nullptr, hooks);
  auto up = [] { return std::pair<bool, uint64_t>{true, 1}; };
  // Three ticks while the first read hangs: each probes, none waits, and
  // no second read is started beside the first.
  for (int i = 0; i < 3; i++) r.Tick(up);
  EXPECT_EQ(probes.load(), 3);
  ASSERT_TRUE(np->WaitEntered(1));
  EXPECT_EQ(npCalls.load(), 1);
  for (const Sample& s : r.Snapshot().first.ToVector()) EXPECT_FALSE(s.LiveIsLive.has_value());

  // Once the read has answered, the next sample carries it.
  np->Open();
  std::optional<bool> live;
  for (int i = 0; i < 200 && !live; i++) {
    std::this_thread::sleep_for(10ms);
    r.Tick(up);
    live = r.Snapshot().first.ToVector().back().LiveIsLive;
  }
  ASSERT_TRUE(live.has_value());
  EXPECT_TRUE(*live);
  EXPECT_EQ(r.Snapshot().first.ToVector().back().LiveStreamer, "DJ Slow");
  // The last event is live_on because connected came on tick 1 and 9 ms raises no high_rtt.
  EXPECT_EQ(r.Snapshot().second.ToVector().back().Kind, kLiveOn);
}

// Ticks send only the router and provider TTLs (1 and 3), so TTL 2 sends count the probes made by
// path findings.
int Findings(ScriptedPath& path) {
  std::lock_guard g(path.mu);
  return static_cast<int>(std::count(path.sent.begin(), path.sent.end(), 2));
}

// Waits (bounded) until the runner's path finder has recorded a map.
PathMap WaitForPath(const Runner& r, const std::string& router) {
  PathMap m = r.Path();
  for (int i = 0; i < 500 && m.Router != router; i++) {
    std::this_thread::sleep_for(10ms);
    m = r.Path();
  }
  return m;
}

// hooks.Hops is set, so hops are enabled although Probe is scripted. A tick sends hop probes only
// when the map's Harbor matches the target's address. Findings are asked for at a new address or
// when the cycle passes 1 and differs from the last asked.
TEST(Runner, FindsThePathAndProbesItsHopsEveryTick) {
  ScriptedPath path;
  Harness h;
  RunnerHooks hooks;
  hooks.Now = [&] { return h.clock; };
  hooks.Probe = [](const std::string&, uint16_t, Duration) -> Result<double> { return 20.0; };
  std::vector<std::string> opened;
  // Called by the finder thread and by every tick, so opened is written under path.mu.
  hooks.Hops = [&](const std::string& harbor) -> Result<std::unique_ptr<HopSender>> {
    {
      std::lock_guard g(path.mu);
      opened.push_back(harbor);
    }
    auto s = std::make_unique<ScriptedPath::Sender>();
    s->path = &path;
    return s;
  };
  Runner r(&h.target, DefaultConfig(), nullptr, hooks);
  auto tick = [&](bool up) {
    r.Tick([=] { return std::pair<bool, uint64_t>{up, 1}; });
    h.clock += r.Cfg().Interval;
    return r.Snapshot().first.ToVector().back();
  };

  // The first tick has no map yet: no hop probes, and it asks for one.
  Sample first = tick(true);
  EXPECT_EQ(first.RouterRTTMs, -1);
  EXPECT_EQ(first.ProviderRTTMs, -1);
  PathMap m = WaitForPath(r, "192.168.1.1");
  EXPECT_EQ(m.Router, "192.168.1.1");
  EXPECT_EQ(m.ProviderEdge, "203.0.113.1");
  EXPECT_EQ(m.Harbor, "192.0.2.10");
  EXPECT_EQ(m.Unavailable, "");
  EXPECT_EQ(Findings(path), 1);

  // Then every tick probes both hops once, at their distances.
  {
    std::lock_guard g(path.mu);
    path.sent.clear();
  }
  // The map now matches the harbor, so exactly TTLs 1 and 3 go out, one each.
  Sample second = tick(true);
  EXPECT_EQ(second.RouterRTTMs, 0.7);
  EXPECT_EQ(second.ProviderRTTMs, 5.5);
  {
    std::lock_guard g(path.mu);
    EXPECT_EQ(path.sent, (std::vector<int>{1, 3}));
    path.providerSilent = true;
    path.routerMs = 300;
  }
  Sample third = tick(true);
  EXPECT_EQ(third.RouterRTTMs, 300);
  EXPECT_EQ(third.ProviderRTTMs, -1);
  // Same address and cycle 1, so no new finding.
  EXPECT_EQ(Findings(path), 0);

  // A reconnection finds the path again.
  tick(false);
  EXPECT_EQ(Findings(path), 0);
  tick(true);
  // The finding runs on the finder thread, so poll for it.
  for (int i = 0; i < 500 && Findings(path) == 0; i++) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(Findings(path), 1);
  std::lock_guard g(path.mu);
  for (const auto& harbor : opened) EXPECT_EQ(harbor, "192.0.2.10");
}

TEST(Runner, ProbeFailureWithoutPermissionIsSaidInThePath) {
  Harness h;
  RunnerHooks hooks;
  hooks.Now = [&] { return h.clock; };
  hooks.Probe = [](const std::string&, uint16_t, Duration) -> Result<double> { return 20.0; };
  // OpenHops succeeds, but every Send fails with kNotPermitted.
  struct Refusing : HopSender {
    Result<std::unique_ptr<HopProbe>> Send(int) override { return Fail(kNotPermitted); }
  };
  hooks.Hops = [](const std::string&) -> Result<std::unique_ptr<HopSender>> { return std::make_unique<Refusing>(); };
  Runner r(&h.target, DefaultConfig(), nullptr, hooks);
  r.Tick([] { return std::pair<bool, uint64_t>{true, 1}; });
  PathMap m = r.Path();
  for (int i = 0; i < 500 && m.Unavailable.empty(); i++) {
    std::this_thread::sleep_for(10ms);
    m = r.Path();
  }
  EXPECT_EQ(m.Unavailable, kProbesNotPermitted);
  EXPECT_EQ(m.Router, "");
  // The map still carries only Unavailable: the TCP probe succeeds and both hop times stay -1.
  r.Tick([] { return std::pair<bool, uint64_t>{true, 1}; });
  Sample s = r.Snapshot().first.ToVector().back();
  EXPECT_TRUE(s.ProbeOK);
  EXPECT_EQ(s.RouterRTTMs, -1);
  EXPECT_EQ(s.ProviderRTTMs, -1);
}

// A path finding that hangs holds neither the ticks nor a status poll, and
// the runner's end stops it.
TEST(Runner, SlowPathFindingNeverBlocksTicksOrPolls) {
  ScriptedPath path;
  // The finder's probes are sent with the gate closed, so each waits at the gate until its
  // deadline; with a 600 s ProbeTimeout as the per-hop limit, the finding stays stuck.
  path.gateOpen = false;
  Harness h;
  RunnerHooks hooks;
  hooks.Now = [&] { return h.clock; };
  hooks.Probe = [](const std::string&, uint16_t, Duration) -> Result<double> { return 20.0; };
  hooks.Hops = [&](const std::string&) -> Result<std::unique_ptr<HopSender>> {
    auto s = std::make_unique<ScriptedPath::Sender>();
    s->path = &path;
    return s;
  };
  Config cfg;
  cfg.ProbeTimeout = 600s;  // the finding hangs until the gate opens
  Runner r(&h.target, cfg, nullptr, hooks);
  r.Tick([] { return std::pair<bool, uint64_t>{true, 1}; });
  // The finder is stuck in its first hop now (or about to be): ticks and
  // polls go on regardless.
  for (int i = 0; i < 500; i++) {
    {
      std::lock_guard g(path.mu);
      if (!path.sent.empty()) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  // The map is still empty, so these ticks send no hop probes. The finder holds pathMu_ only
  // between findings, so ticks and Path() go on while it waits.
  for (int i = 0; i < 3; i++) r.Tick([] { return std::pair<bool, uint64_t>{true, 1}; });
  EXPECT_EQ(r.Snapshot().first.size(), 4u);
  EXPECT_EQ(r.Path().Router, "");
  {
    std::lock_guard g(path.mu);
    path.gateOpen = true;
  }
  // Wakes the waiting probe, which then returns its scripted answer and lets the finding finish.
  path.cv.notify_all();
  EXPECT_EQ(WaitForPath(r, "192.168.1.1").ProviderEdge, "203.0.113.1");
}

}  // namespace
}  // namespace pv
