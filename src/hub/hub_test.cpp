/*
 * Tests the multi-stream hub on this machine. Each test starts a Hub over a ScriptedTable whose
 * rows it sets by hand, with probes that answer at once, then checks its events, snapshots and
 * reports. The helpers build connection rows, targets, per-test output directories and fast
 * options. Events reach an EventRecorder from the hub's threads, so tests wait on it with a
 * bounded wait. Stop comes before a report is written.
 */
#include "hub/hub.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "testing/scripted_table.h"
#include "testing/event_recorder.h"

namespace pv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A live row from local port 50000; `out` is the row's outgoing byte count, 1000 unless a test
// needs another.
Conn MakeConn(std::string remote, uint16_t rport, uint32_t pid, std::string proc, uint64_t out = 1000) {
  return EstablishedConn(std::move(remote), rport, 50000, pid, std::move(proc), out);
}

Target MakeTarget(std::string ip, uint16_t port, std::string proc) {
  Target t;
  t.RemoteIP = std::move(ip);
  t.RemotePort = port;
  t.Process = std::move(proc);
  return t;
}

// One directory per test under the system temp directory, named with the test and this process's
// id so two running test binaries never share one; anything already there is removed, so the path
// does not exist on return.
fs::path TempDir(const std::string& name) {
  fs::path p = fs::temp_directory_path() / ("pv-hub-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(p);
  return p;
}

// Engine dependencies that keep a test on this machine: a Scripted table,
// no reverse lookups, and probes that answer at once without traffic.
HubDeps Scripted(std::shared_ptr<ScriptedTable> table) {
  HubDeps d;
  d.Table = std::move(table);
  d.Enrich = [](std::vector<Conn>&) {};
  d.ProbeNP = [](const std::string&, Duration) { return std::string(); };
  d.Hooks.Probe = [](const std::string&, uint16_t, Duration) -> Result<double> { return 20.0; };
  return d;
}

// A 50 ms interval keeps the tests short; every other option keeps its default.
Options FastOptions(const fs::path& out) {
  Options o;
  o.Interval = 50ms;
  o.OutDir = out.string();
  return o;
}

using Recorder = testing::EventRecorder;

// Only the first of the four targets is tracked. The second repeats its endpoint with another
// program and the first is expected to win, the third has no address and the fourth has port 0.
TEST(Hub, DuplicatesAndTargetsWithoutEndpointAreSkipped) {
  auto table = std::make_shared<ScriptedTable>();
  auto hub = Hub::Start(Context::Background(), FastOptions(TempDir("dup")),
                        {MakeTarget("192.0.2.10", 8005, "butt"), MakeTarget("192.0.2.10", 8005, "ffmpeg"),
                         MakeTarget("", 8005, "butt"), MakeTarget("192.0.2.11", 0, "butt")},
                        nullptr, Scripted(table));
  EXPECT_EQ(hub->StreamCount(), 1u);
  auto snaps = hub->Snapshots();
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_EQ(snaps[0].Key, "192.0.2.10:8005");
  EXPECT_EQ(snaps[0].Process, "butt");
  hub->Stop();
}

// A negative interval is expected back as 1 s and an empty output directory as DefaultOutDir();
// the second Stop finds the hub already done.
TEST(Hub, StopIsIdempotentAndNormalisesOptions) {
  auto table = std::make_shared<ScriptedTable>();
  Options o;
  o.Interval = -5s;
  auto hub = Hub::Start(Context::Background(), o, {}, nullptr, Scripted(table));
  EXPECT_EQ(hub->Opts().Interval, 1s);
  EXPECT_EQ(hub->Opts().OutDir, DefaultOutDir());
  hub->Stop();
  EXPECT_TRUE(hub->Done()->Done());
  hub->Stop();  // returns at once
  EXPECT_TRUE(hub->Done()->Done());
}

// A MaxDur of 400 ms must end the hub by itself, no sooner than 400 ms after start; the 10 s is
// only the test's bound.
TEST(Hub, MaxDurEndsTheHub) {
  auto table = std::make_shared<ScriptedTable>();
  table->Set({MakeConn("192.0.2.10", 8005, 7, "butt")});
  Options o = FastOptions(TempDir("maxdur"));
  o.MaxDur = 400ms;
  auto started = std::chrono::steady_clock::now();
  auto hub = Hub::Start(Context::Background(), o, {MakeTarget("192.0.2.10", 8005, "butt")}, nullptr, Scripted(table));
  ASSERT_TRUE(hub->Done()->WaitFor(10s));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
  // The stopped hub still answers from its sessions' final data.
  auto snaps = hub->Snapshots();
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_FALSE(snaps[0].Samples.empty());
}

TEST(Hub, ParentContextEndsTheHub) {
  auto [parent, cancel] = Context::WithCancel(Context::Background());
  auto hub = Hub::Start(parent, FastOptions(TempDir("parent")), {}, nullptr, Scripted(std::make_shared<ScriptedTable>()));
  cancel();
  EXPECT_TRUE(hub->Done()->WaitFor(10s));
}

// Starts with no targets and an empty table, so the later row must be found by a rescan and
// reported once as discovered, then as connected.
TEST(Hub, RescanAttachesNewStreamOnceWithDiscoveredEvent) {
  auto table = std::make_shared<ScriptedTable>();
  auto rec = std::make_shared<Recorder>();
  fs::path out = TempDir("rescan");
  auto hub = Hub::Start(Context::Background(), FastOptions(out), {},
                        [rec](const std::string& k, const Event& e) { rec->Add(k, e); }, Scripted(table));
  EXPECT_EQ(hub->StreamCount(), 0u);
  table->Set({MakeConn("192.0.2.10", 8005, 4242, "butt.exe", 5000)});
  ASSERT_TRUE(rec->WaitFor("discovered", 1, 10s));
  ASSERT_TRUE(rec->WaitFor("connected", 1, 10s));
  // Let at least two more rescans pass: the stream is not new any more.
  std::this_thread::sleep_for(4500ms);
  hub->Stop();
  EXPECT_EQ(rec->Count("discovered"), 1);
  for (auto& [key, ev] : rec->All()) {
    EXPECT_EQ(key, "192.0.2.10:8005");
    if (ev.Kind == "discovered") {
      // The message names the endpoint, the program and the row's PID; a discovered event carries
      // no round-trip time.
      EXPECT_EQ(ev.Message, "New stream detected \u2014 tracking 192.0.2.10:8005 (butt.exe PID 4242)");
      EXPECT_EQ(ev.RTTMs, 0);
    }
  }
  ASSERT_EQ(hub->StreamCount(), 1u);

  WrittenReport r = hub->WriteReport();
  ASSERT_TRUE(r.Ok()) << r.Err->Message();
  ASSERT_TRUE(fs::exists(r.HTMLPath));
  // The CSV sits beside the page under the same name: the 5 characters of ".html" are cut and
  // ".csv" added, so "a.html" becomes "a.csv".
  std::ifstream csv(r.HTMLPath.substr(0, r.HTMLPath.size() - 5) + ".csv");
  std::string line;
  int rows = 0;
  while (std::getline(csv, line)) rows++;
  EXPECT_GT(rows, 1);  // the header and that stream's samples
  fs::remove_all(out);
}

// After the table empties, the stream stays listed but down, its last sample disconnected, with
// one connection cycle counted.
TEST(Hub, DisconnectedStreamStaysListedAsDown) {
  auto table = std::make_shared<ScriptedTable>();
  table->Set({MakeConn("192.0.2.10", 8005, 7, "butt")});
  auto rec = std::make_shared<Recorder>();
  auto hub = Hub::Start(Context::Background(), FastOptions(TempDir("down")), {MakeTarget("192.0.2.10", 8005, "butt")},
                        [rec](const std::string& k, const Event& e) { rec->Add(k, e); }, Scripted(table));
  ASSERT_TRUE(rec->WaitFor("connected", 1, 10s));
  table->Set({});
  ASSERT_TRUE(rec->WaitFor("disconnected", 1, 10s));
  // Leaves several 50 ms ticks for samples taken after the disconnect.
  std::this_thread::sleep_for(200ms);
  auto snaps = hub->Snapshots();
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_FALSE(snaps[0].TCP);
  ASSERT_FALSE(snaps[0].Samples.empty());
  EXPECT_FALSE(snaps[0].Samples.back().TCPConnected);
  EXPECT_EQ(snaps[0].Cycles, 1);
  hub->Stop();
}

TEST(Hub, EmptyHubWritesMultiStreamReport) {
  // Two directory levels that do not exist yet; writing the report must create them.
  fs::path out = TempDir("empty") / "nested" / "reports";
  auto hub = Hub::Start(Context::Background(), FastOptions(out), {}, nullptr, Scripted(std::make_shared<ScriptedTable>()));
  hub->Stop();
  WrittenReport r = hub->WriteReport();
  ASSERT_TRUE(r.Ok()) << r.Err->Message();
  EXPECT_EQ(r.Verdict.Summary, "No streams were monitored.");
  EXPECT_TRUE(fs::exists(r.HTMLPath));
  // Removes the TempDir root, two levels above the report directory.
  fs::remove_all(out.parent_path().parent_path());
}

// The output path is a regular file, so no report directory can be made there; the write fails
// with no page path.
TEST(Hub, ReportIntoAPlainFileFails) {
  fs::path file = TempDir("plainfile");
  std::ofstream(file.string()) << "x";
  auto hub = Hub::Start(Context::Background(), FastOptions(file), {}, nullptr, Scripted(std::make_shared<ScriptedTable>()));
  hub->Stop();
  WrittenReport r = hub->WriteReport();
  EXPECT_FALSE(r.Ok());
  EXPECT_TRUE(r.HTMLPath.empty());
  fs::remove(file);
}

// Every callback has run before the hub's destructor returns, so a receiver
// freed right after the hub is never called.
TEST(Hub, NoCallbackAfterDestruction) {
  auto table = std::make_shared<ScriptedTable>();
  table->Set({MakeConn("192.0.2.10", 8005, 7, "butt"), MakeConn("192.0.2.11", 8005, 8, "ffmpeg")});
  // Allocated and deleted by hand so that a callback arriving after the delete is a use after free
  // that AddressSanitizer reports.
  auto* calls = new std::atomic<int>(0);
  {
    auto hub = Hub::Start(Context::Background(), FastOptions(TempDir("late")),
                          {MakeTarget("192.0.2.10", 8005, "butt"), MakeTarget("192.0.2.11", 8005, "ffmpeg")},
                          [calls](const std::string&, const Event&) {
                            // The slow callback widens the window in which a callback could still
                            // be running while the hub is destroyed.
                            std::this_thread::sleep_for(5ms);
                            calls->fetch_add(1);
                          },
                          Scripted(table));
    std::this_thread::sleep_for(150ms);
    // Emptying the table just before the hub leaves scope puts disconnect events in flight during
    // destruction.
    table->Set({});
  }
  int seen = calls->load();
  EXPECT_GE(seen, 2);
  delete calls;  // a late callback would now touch freed memory (ASan)
  // Gives a late callback time to run, and to be caught, before the test ends.
  std::this_thread::sleep_for(200ms);
}

TEST(Hub, SnapshotsAnswerWhileEveryProbeHangs) {
  // Every probe waits at a gate the test holds closed, as a probe into a
  // path that drops every packet waits for its whole limit.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    int waiting = 0;
  };
  auto gate = std::make_shared<Gate>();
  auto table = std::make_shared<ScriptedTable>(
      std::vector<Conn>{MakeConn("192.0.2.10", 8005, 41, "butt"), MakeConn("192.0.2.11", 8005, 42, "butt")});
  HubDeps deps = Scripted(table);
  // Counts itself as waiting and wakes the test, then blocks until the gate opens and fails as a
  // timed-out probe would.
  deps.Hooks.Probe = [gate](const std::string&, uint16_t, Duration) -> Result<double> {
    std::unique_lock lk(gate->mu);
    gate->waiting++;
    gate->cv.notify_all();
    gate->cv.wait(lk, [&] { return gate->open; });
    gate->waiting--;
    return Fail("i/o timeout");
  };
  auto hub = Hub::Start(Context::Background(), FastOptions(TempDir("hang")),
                        {MakeTarget("192.0.2.10", 8005, "butt"), MakeTarget("192.0.2.11", 8005, "butt")}, nullptr, deps);
  {
    std::unique_lock lk(gate->mu);
    ASSERT_TRUE(gate->cv.wait_for(lk, 10s, [&] { return gate->waiting == 2; }));
  }
  // Both runners are inside their probes. The faces' polls still answer,
  // from another thread, with the streams' current state.
  auto polled = std::async(std::launch::async, [&] {
    auto snaps = hub->Snapshots();
    return std::make_pair(snaps, hub->StreamCount());
  });
  // Read before the gate opens, so a poll that needed a probe to finish would still be pending
  // after 10 s.
  bool answered = polled.wait_for(10s) == std::future_status::ready;
  {
    std::lock_guard lk(gate->mu);
    EXPECT_EQ(gate->waiting, 2) << "the probes were released before the poll answered";
    gate->open = true;
    gate->cv.notify_all();
  }
  ASSERT_TRUE(answered) << "Snapshots waited for a hanging probe";
  auto [snaps, count] = polled.get();
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(snaps.size(), 2u);
  EXPECT_EQ(snaps[0].Key, "192.0.2.10:8005");
  // PID 41 comes from the row the follow callback applied before its probe began.
  EXPECT_EQ(snaps[0].PID, 41u);
  hub->Stop();
}

TEST(Hub, StreamsShareOneTableReadingPerInterval) {
  // Eight streams at 200 ms over a second and a half: without sharing, the
  // table would be read at least once per stream per tick.
  auto table = std::make_shared<ScriptedTable>();
  std::vector<Conn> rows;
  std::vector<Target> targets;
  for (int i = 0; i < 8; i++) {
    std::string ip = "192.0.2." + std::to_string(10 + i);
    rows.push_back(MakeConn(ip, 8005, static_cast<uint32_t>(100 + i), "butt"));
    targets.push_back(MakeTarget(ip, 8005, "butt"));
  }
  table->Set(rows);
  Options o = FastOptions(TempDir("share"));
  o.Interval = 200ms;
  auto hub = Hub::Start(Context::Background(), o, targets, nullptr, Scripted(table));
  std::this_thread::sleep_for(1500ms);
  hub->Stop();
  size_t ticks = 0;
  for (const auto& s : hub->Snapshots()) ticks += s.Samples.size();
  // With 8 streams of 7 samples each, ticks is 56, so the table may be read at most 27 times,
  // where one reading per stream per tick would be 56.
  EXPECT_GE(ticks, 8u * 3);
  // Each stream needs a reading newer than its last one, so a stream that
  // runs ahead of the others may take one more: far fewer than one per tick.
  EXPECT_LT(table->Calls(), ticks / 2) << ticks << " ticks";
}

}  // namespace
}  // namespace pv
