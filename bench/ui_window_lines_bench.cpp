// Cost of formatting a stream's metrics line for the window's status
// answer (every 500 ms per stream), with a history of 500 events.

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "ui/window_lines.h"

namespace {

using namespace std::chrono_literals;

void BM_FormatSampleLine(benchmark::State& state) {
  pv::Sample s;
  s.TCPConnected = true;
  s.ProbeOK = true;
  s.ProbeRTTMs = 23.4;
  s.Cycle = 1;
  s.LiveIsLive = true;
  std::vector<pv::Event> evs(500, pv::Event{pv::Now(), "high_rtt", "High path RTT: 180 ms", 180});
  pv::EventList events(evs);
  for (auto _ : state) benchmark::DoNotOptimize(pv::FormatSampleLine(events, 1s, s));
}
BENCHMARK(BM_FormatSampleLine);

}  // namespace

BENCHMARK_MAIN();
