// Cost of one live-display poll (Hub::Snapshots) over a hub of 8 streams whose runners have recorded one hour
// (3,600 samples each) and one day (86,400 samples each) at a 1-second
// interval. The runners fill their histories through their own ticks, run
// back to back with an instant probe, so the data has the real shape.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <cstdio>
#include <thread>

#include "testing/scripted_table.h"
#include "hub/hub.h"
#include "monitor/manual_target.h"

namespace {

using namespace std::chrono_literals;
constexpr int kStreams = 8;

// Counts each stream's probes; a stream that has recorded its quota of
// ticks parks its next probe until the hub is stopped, so every stream ends
// with exactly quota + 1 samples.
struct Quota {
  explicit Quota(size_t n) : quota(n) {}
  size_t quota;
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, size_t> ticks;
  size_t full = 0;
  bool release = false;
};

std::shared_ptr<pv::Hub> FilledHub(size_t samplesPerStream) {
  pv::Options o;
  o.Interval = 1ns;  // tick back to back
  o.OutDir = "/tmp/pv-hub-bench-unused";
  std::vector<pv::Target> targets;
  for (int i = 0; i < kStreams; i++) {
    pv::Target t;
    t.RemoteIP = "192.0.2." + std::to_string(10 + i);
    t.RemotePort = 8005;
    t.Process = std::string(pv::kManualProcess);
    targets.push_back(t);
  }
  auto quota = std::make_shared<Quota>(samplesPerStream);
  pv::HubDeps deps;
  deps.Table = std::make_shared<pv::ScriptedTable>();
  deps.Enrich = [](std::vector<pv::Conn>&) {};
  deps.ProbeNP = [](const std::string&, pv::Duration) { return std::string(); };
  deps.Hooks.Probe = [quota](const std::string& host, uint16_t, pv::Duration) -> pv::Result<double> {
    std::unique_lock lk(quota->mu);
    size_t n = ++quota->ticks[host];
    if (n == quota->quota) {
      quota->full++;
      quota->cv.notify_all();
    } else if (n > quota->quota) {
      quota->cv.wait(lk, [&] { return quota->release; });
    }
    // Mostly good probes with an occasional failure and slow one, so that
    // the runners also record loss and latency events.
    if (n % 997 == 0) return pv::Fail("i/o timeout");
    return n % 499 == 0 ? 180.0 : 20.0 + static_cast<double>(n % 7);
  };
  auto hub = pv::Hub::Start(pv::Context::Background(), o, targets, nullptr, deps);
  {
    std::unique_lock lk(quota->mu);
    quota->cv.wait(lk, [&] { return quota->full == kStreams; });
  }
  // End the hub's context first, then let the parked probes return: each
  // runner records that one last tick and sees its context ended.
  std::thread stopper([&] { hub->Stop(); });
  std::this_thread::sleep_for(100ms);
  {
    std::lock_guard lk(quota->mu);
    quota->release = true;
  }
  quota->cv.notify_all();
  stopper.join();
  return hub;
}

void BM_Snapshots(benchmark::State& state) {
  static std::map<int64_t, std::shared_ptr<pv::Hub>> hubs;
  auto& hub = hubs[state.range(0)];
  if (!hub) hub = FilledHub(static_cast<size_t>(state.range(0)));
  size_t samples = 0;
  for (auto _ : state) {
    auto snaps = hub->Snapshots();
    samples = 0;
    for (auto& s : snaps) samples += s.Samples.size();
    benchmark::DoNotOptimize(snaps);
  }
  state.counters["samples_total"] = static_cast<double>(samples);
  state.counters["per_stream"] = static_cast<double>(samples / kStreams);
}
BENCHMARK(BM_Snapshots)->Arg(3600)->Arg(86400)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
