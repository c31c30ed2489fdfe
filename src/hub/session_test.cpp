/*
 * Tests one monitored stream: program-name matching, turning table rows into targets, resolving
 * the Now Playing URL, the check-and-follow callback's matching rules, and sessions over a
 * ScriptedTable or this machine's real connection table. Hand-driven tests call Runner::Tick
 * directly for exact sequences. Threaded tests wait on an EventLog with a limit and read the
 * runner after Stop or Done. One test serves a slow Now Playing answer from a local HTTP server to
 * check that sampling keeps its pace.
 */
#include "hub/session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "testing/scripted_table.h"
#include "testing/loopback_listener_linux.h"
#include "testing/http_server_thread.h"

namespace pv {
namespace {

using namespace std::chrono_literals;

Conn MakeConn(std::string remote, uint16_t rport, uint16_t lport, uint32_t pid, std::string proc, uint64_t out = 0) {
  return EstablishedConn(std::move(remote), rport, lport, pid, std::move(proc), out);
}

Target MakeTarget(std::string ip, uint16_t port, std::string proc, uint32_t pid = 0) {
  Target t;
  t.RemoteIP = std::move(ip);
  t.RemotePort = port;
  t.Process = std::move(proc);
  t.PID = pid;
  return t;
}

// Names are expected to match by their last path part, ignoring case and surrounding spaces, even
// after a drive prefix with no separator; empty or blank names never match, not even each other.
TEST(SameProcess, Cases) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"butt.exe", "butt.exe", true},
      {"C:\\Program Files\\butt\\butt.exe", "BUTT.EXE", true},
      {"  /usr/bin/ffmpeg ", "FFMPEG", true},
      {"C:butt.exe", "butt.exe", true},
      {"butt.exe", "mixxx.exe", false},
      {"", "", false},
      {"   ", "   ", false},
      {"", "butt.exe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SameProcess(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

// Rows with the same server endpoint collapse to one target, the first row's, keeping its host
// name and PID; no Now Playing URL is set.
TEST(TargetsFromConns, OnePerEndpointFirstWins) {
  std::vector<Conn> in = {MakeConn("192.0.2.10", 8005, 50000, 1, "butt"), MakeConn("192.0.2.10", 8005, 50001, 2, "ffmpeg"),
                          MakeConn("192.0.2.11", 8005, 50002, 3, "darkice")};
  in[0].RemoteHost = "harbor.example.org";
  auto out = TargetsFromConns(in);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].Process, "butt");
  EXPECT_EQ(out[0].Hostname, "harbor.example.org");
  EXPECT_EQ(out[0].PID, 1u);
  EXPECT_EQ(out[1].RemoteIP, "192.0.2.11");
  EXPECT_TRUE(out[1].NPURL.empty());
  EXPECT_TRUE(TargetsFromConns({}).empty());
}

// A given option, with trailing slashes removed, is used without probing; only with no option and
// a host name is the host probed once, and an empty answer leaves the URL empty.
TEST(ResolveNP, Cases) {
  int probes = 0;
  HubDeps deps;
  deps.ProbeNP = [&](const std::string& host, Duration) {
    probes++;
    return host == "radio.example.org" ? std::string("https://radio.example.org") : std::string();
  };
  struct Case {
    const char* host;
    const char* option;
    const char* want;
    int probes;
  } cases[] = {
      {"", "https://np.example.org//", "https://np.example.org", 0},
      {"radio.example.org", "https://np.example.org/", "https://np.example.org", 0},
      {"radio.example.org", "", "https://radio.example.org", 1},
      {"other.example.org", "", "", 1},
      {"", "", "", 0},
  };
  for (const auto& c : cases) {
    probes = 0;
    Target t;
    t.Hostname = c.host;
    ResolveNP(t, c.option, deps);
    EXPECT_EQ(t.NPURL, c.want) << c.host << " " << c.option;
    EXPECT_EQ(probes, c.probes) << c.host << " " << c.option;
  }
}

// Each case makes one call on a fresh table. The exact endpoint wins whatever the program;
// otherwise a row one port away counts only for the same program, so "C:\x\BUTT.EXE" on 8005
// follows butt.exe on 8006 and takes port 8006 and PID 13, while two ports away is down.
TEST(MakeCheckAndFollow, MatchingRules) {
  struct Case {
    const char* name;
    Target start;
    std::vector<Conn> table;
    bool up;
    uint64_t bytes;
    uint16_t port;        // target port afterwards
    uint32_t pid;         // target PID afterwards
    const char* process;  // target process afterwards
  };
  // A "(manual)" target is up with no matching row, at 0 bytes; a matching row with a program name
  // replaces its PID and process, while an unnamed row is expected to leave it manual.
  Case cases[] = {
      {"exact endpoint from a new local port and PID", MakeTarget("192.0.2.10", 8005, "butt.exe", 10),
       {MakeConn("192.0.2.10", 8005, 50123, 11, "butt.exe", 900)}, true, 900, 8005, 11, "butt.exe"},
      {"exact endpoint wins over another program", MakeTarget("192.0.2.10", 8005, "butt.exe", 10),
       {MakeConn("192.0.2.10", 8005, 50123, 12, "ffmpeg", 5)}, true, 5, 8005, 12, "ffmpeg"},
      {"neighbouring port from the same program", MakeTarget("192.0.2.10", 8005, "C:\\x\\BUTT.EXE", 10),
       {MakeConn("192.0.2.10", 8006, 50124, 13, "butt.exe", 7)}, true, 7, 8006, 13, "butt.exe"},
      {"neighbouring port below", MakeTarget("192.0.2.10", 8005, "butt.exe", 10),
       {MakeConn("192.0.2.10", 8004, 50124, 13, "butt.exe", 7)}, true, 7, 8004, 13, "butt.exe"},
      {"neighbouring port from another program", MakeTarget("192.0.2.10", 8005, "butt.exe", 10),
       {MakeConn("192.0.2.10", 8006, 50124, 13, "mixxx", 7)}, false, 0, 8005, 10, "butt.exe"},
      {"two ports away", MakeTarget("192.0.2.10", 8005, "butt.exe", 10),
       {MakeConn("192.0.2.10", 8007, 50124, 13, "butt.exe", 7)}, false, 0, 8005, 10, "butt.exe"},
      {"empty names never match", MakeTarget("192.0.2.10", 8005, "", 10),
       {MakeConn("192.0.2.10", 8006, 50124, 13, "", 7)}, false, 0, 8005, 10, ""},
      {"manual target without a row counts as up", MakeTarget("192.0.2.10", 8005, "(manual)"),
       {MakeConn("192.0.2.99", 8005, 50124, 13, "butt", 7)}, true, 0, 8005, 0, "(manual)"},
      {"manual target matching a named process becomes ordinary", MakeTarget("192.0.2.10", 8005, "(manual)"),
       {MakeConn("192.0.2.10", 8005, 50124, 13, "butt", 7)}, true, 7, 8005, 13, "butt"},
      {"manual target matching an unnamed row stays manual", MakeTarget("192.0.2.10", 8005, "(manual)"),
       {MakeConn("192.0.2.10", 8005, 50124, 0, "", 7)}, true, 7, 8005, 0, "(manual)"},
      {"empty table", MakeTarget("192.0.2.10", 8005, "butt.exe", 10), {}, false, 0, 8005, 10, "butt.exe"},
  };
  for (auto& c : cases) {
    auto table = std::make_shared<ScriptedTable>();
    table->Set(c.table);
    std::mutex mu;
    // The callback writes this copy of the start target, so the checks below see what it followed.
    Target t = c.start;
    CheckAndFollowFunc alive = MakeCheckAndFollow(mu, t, table);
    auto [up, bytes] = alive();
    EXPECT_EQ(up, c.up) << c.name;
    EXPECT_EQ(bytes, c.bytes) << c.name;
    EXPECT_EQ(t.RemotePort, c.port) << c.name;
    EXPECT_EQ(t.PID, c.pid) << c.name;
    EXPECT_EQ(t.Process, c.process) << c.name;
  }
}

// A failed table reading returns down before the manual rule is reached, so even a manual target
// is not up.
TEST(MakeCheckAndFollow, FailedSnapshotIsDown) {
  auto table = std::make_shared<ScriptedTable>();
  table->Fail(Error("netlink dump: permission denied"));
  std::mutex mu;
  Target t = MakeTarget("192.0.2.10", 8005, "(manual)");
  auto [up, bytes] = MakeCheckAndFollow(mu, t, table)();
  EXPECT_FALSE(up);
  EXPECT_EQ(bytes, 0u);
}

// Ticks a runner by hand over a Scripted table: the encoder reconnects from a
// new local port with a new process id, and the same runner reports it.
TEST(Session, ReconnectionIsTheSameStream) {
  auto table = std::make_shared<ScriptedTable>();
  std::mutex mu;
  Target t = MakeTarget("192.0.2.10", 8005, "butt.exe", 100);
  RunnerHooks hooks;
  hooks.Probe = [](const std::string&, uint16_t, Duration) -> Result<double> { return 12.0; };
  Runner r(&t, DefaultConfig(), nullptr, hooks);
  CheckAndFollowFunc alive = MakeCheckAndFollow(mu, t, table);

  // Four ticks: up, down, still down, then up from local port 50777 and PID 222, which the same
  // runner counts as the second cycle with a reconnected event naming the new PID.
  table->Set({MakeConn("192.0.2.10", 8005, 50000, 100, "butt.exe", 1000)});
  r.Tick(alive);
  table->Set({});
  r.Tick(alive);
  r.Tick(alive);
  table->Set({MakeConn("192.0.2.10", 8005, 50777, 222, "butt.exe", 50)});
  r.Tick(alive);

  auto [samples, events] = r.Snapshot();
  ASSERT_EQ(samples.size(), 4u);
  EXPECT_EQ(samples[3].Cycle, 2);
  EXPECT_TRUE(samples[3].TCPConnected);
  EXPECT_FALSE(samples[2].TCPConnected);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].Kind, "connected");
  EXPECT_EQ(events[1].Kind, "disconnected");
  EXPECT_EQ(events[2].Kind, "reconnected");
  EXPECT_NE(events[2].Message.find("PID 222"), std::string::npos) << events[2].Message;
  EXPECT_EQ(t.PID, 222u);
  EXPECT_EQ(r.CycleCount(), 2);
}

using Listener = pv::testing::LoopbackListener;

int DialLoopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// Collects events from any thread and lets a test wait for one, bounded.
class EventLog {
 public:
  void Add(const Event& ev) {
    {
      std::lock_guard lk(mu_);
      events_.push_back(ev);
    }
    cv_.notify_all();
  }
  // True once `count` events of `kind` have arrived, false if `limit` passes first; each Add wakes
  // the wait to recheck.
  bool WaitFor(const std::string& kind, int count, std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] {
      int n = 0;
      for (const auto& e : events_) n += e.Kind == kind;
      return n >= count;
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

// A session following a real loopback connection in the system table
// through a close and a reconnect from a new local port.
TEST(Session, FollowsARealConnectionThroughAReconnect) {
  Listener listener;
  listener.HoldConnections();
  int c1 = DialLoopback(listener.Port());
  sockaddr_in local{};
  socklen_t len = sizeof local;
  getsockname(c1, reinterpret_cast<sockaddr*>(&local), &len);
  // Kept to show that the reconnect really comes from a new local port.
  uint16_t firstLocalPort = ntohs(local.sin_port);

  auto log = std::make_shared<EventLog>();
  Options opts;
  opts.Interval = 100ms;
  opts.OutDir = "unused";
  Target t = MakeTarget("127.0.0.1", listener.Port(), "(manual)");
  t.Process = "pathvigil-test";  // not manual: down when no row matches
  auto session = Session::Start(Context::Background(), opts, t, [log](const Event& e) { log->Add(e); });

  ASSERT_TRUE(log->WaitFor("connected", 1, 10s));
  close(c1);
  ASSERT_TRUE(log->WaitFor("disconnected", 1, 10s));
  int c2 = DialLoopback(listener.Port());
  getsockname(c2, reinterpret_cast<sockaddr*>(&local), &len);
  EXPECT_NE(ntohs(local.sin_port), firstLocalPort);
  ASSERT_TRUE(log->WaitFor("reconnected", 1, 10s));
  session->Stop();
  close(c2);

  // One close and one reconnect make two connection cycles.
  EXPECT_EQ(session->GetRunner().CycleCount(), 2);
  EXPECT_TRUE(session->Done()->Done());
  Target after = session->ReadTarget();
  // Both ends of the loopback connection belong to this test process, so the followed row's PID is
  // its own.
  EXPECT_EQ(after.PID, static_cast<uint32_t>(getpid()));
}

TEST(Session, StopEndsAStreamWhoseProbeHangs) {
  // A probe that takes its whole time limit must not make Stop hang beyond it.
  HubDeps deps;
  deps.Table = std::make_shared<ScriptedTable>();
  deps.Hooks.Probe = [](const std::string&, uint16_t, Duration timeout) -> Result<double> {
    // Sleeps for the probe's limit, capped at 300 ms, then fails as a timeout would.
    std::this_thread::sleep_for(std::min<Duration>(timeout, 300ms));
    return Fail("i/o timeout");
  };
  Options opts;
  opts.Interval = 50ms;
  opts.OutDir = "unused";
  auto s = Session::Start(Context::Background(), opts, MakeTarget("192.0.2.10", 8005, "butt"), nullptr, deps);
  // By now the first tick is inside its probe, so Stop has that probe to wait out.
  std::this_thread::sleep_for(100ms);
  s->Stop();
  EXPECT_TRUE(s->Done()->Done());
}

TEST(Session, SlowNowPlayingServerKeepsTheSamplingCadence) {
  // A Now Playing server that trickles its answer over 1.2 s, longer than
  // the 1 s interval but inside the read's limit.
  httplib::Server srv;
  std::atomic<int> served{0};
  srv.Get("/api/nowplaying", [&served](const httplib::Request&, httplib::Response& res) {
    served++;
    // Counts the parts sent so far for this one response, shared across the provider's calls.
    auto part = std::make_shared<size_t>(0);
    res.set_chunked_content_provider("application/json", [part](size_t offset, httplib::DataSink& sink) {
      static const std::string kBody = R"({"live":{"is_live":true,"streamer_name":"Slow DJ"}})";
      constexpr size_t kParts = 6;  // one part every 200 ms
      if (*part >= kParts) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(200ms);
      // Part n ends at n/6 of the body, and each call writes from the current offset up to there;
      // six parts at 200 ms each make the answer take 1.2 s.
      size_t end = ++*part * kBody.size() / kParts;
      return sink.write(kBody.data() + offset, end - offset);
    });
  });
  testing::HttpServerThread server;
  ASSERT_TRUE(server.Start(srv));

  HubDeps deps;
  deps.Table = std::make_shared<ScriptedTable>(std::vector<Conn>{MakeConn("192.0.2.10", 8005, 50000, 7, "butt", 100)});
  deps.Hooks.Probe = [](const std::string&, uint16_t, Duration) -> Result<double> { return 20.0; };
  Options opts;
  opts.Interval = 1s;
  // Ten seconds at a 1 s interval: about ten samples if the slow answers do not hold up the ticks,
  // far fewer if each tick waited 1.2 s.
  opts.MaxDur = 10s;
  opts.NPURL = server.Base();
  opts.OutDir = "unused";
  auto session = Session::Start(Context::Background(), opts, MakeTarget("192.0.2.10", 8005, "butt"), nullptr, deps);
  // The session ends by itself at MaxDur; 30 s only bounds the wait.
  ASSERT_TRUE(session->Done()->WaitFor(30s));
  auto samples = session->GetRunner().Snapshot().first.ToVector();
  // Destroying the session joins its thread before the server stops.
  session.reset();
  server.Stop();

  // Nine to eleven allows one tick of slack either way around the expected ten.
  EXPECT_GE(samples.size(), 9u);
  EXPECT_LE(samples.size(), 11u);
  // The slow answers were read and recorded all the same.
  int live = 0;
  for (const Sample& smp : samples) {
    // Samples without a live reading are skipped.
    if (!smp.LiveIsLive) continue;
    live += *smp.LiveIsLive ? 1 : 0;
    EXPECT_EQ(smp.LiveStreamer, "Slow DJ");
  }
  EXPECT_GE(live, 3);
  EXPECT_GE(served.load(), 3);
}

}  // namespace
}  // namespace pv
