#pragma once
// Synthetic sample series for the path tests: per tick the harbor's, the
// router's and the provider edge's probe RTTs, and four whole runs (trouble
// in the presenter's own network, in the provider's, beyond it, none) for
// the page tests.

#include <string>
#include <vector>

#include "monitor/path_map.h"
#include "monitor/records.h"
#include "testing/fixed_time.h"
#include "testing/temp_dir.h"

namespace pv::testing {

/// One tick: probe RTTs in ms, -1 for a failed probe (or, for a hop, one
/// not sent).
struct PathTick {
  double harbor;
  double router;
  double provider;
  const char* note = "";
};

/// n ticks alike.
inline std::vector<PathTick> Ticks(int n, double harbor, double router, double provider, const char* note = "") {
  return std::vector<PathTick>(static_cast<size_t>(n), PathTick{harbor, router, provider, note});
}

/// The parts one after the other, one tick every 2 s from At(0).
inline std::vector<Sample> PathSamples(const std::vector<std::vector<PathTick>>& parts) {
  std::vector<Sample> out;
  for (const auto& part : parts) {
    for (const PathTick& t : part) {
      Sample s;
      s.Time = At(2 * static_cast<int>(out.size()));
      s.TCPConnected = std::string(t.note) != "session dropped";
      s.ProbeOK = t.harbor >= 0;
      s.ProbeRTTMs = s.ConnectRTTMs = t.harbor;
      s.Cycle = 1;
      s.Note = t.note;
      s.RouterRTTMs = t.router;
      s.ProviderRTTMs = t.provider;
      out.push_back(std::move(s));
    }
  }
  return out;
}

inline PathMap ExamplePath() { return PathMap{"198.18.1.1", "198.18.2.1", "198.18.3.10", ""}; }

/// A whole run for the pages: 20 calm ticks, then 8 troubled ones with the
/// trouble where `where` says ("own_network", "provider", "beyond_provider";
/// anything else: no trouble), a dropped session and a reconnection.
struct PathRun {
  std::vector<Sample> samples;
  std::vector<Event> events;
};
inline PathRun ExampleRun(const std::string& where) {
  PathRun run;
  auto calm = Ticks(20, 34, 2, 11);
  if (where == "own_network") {
    run.samples = PathSamples({calm, Ticks(7, 310, 270, 285), Ticks(1, 330, 280, 300, "session dropped"),
                               Ticks(6, 35, 2, 12)});
  } else if (where == "provider") {
    run.samples = PathSamples({calm, Ticks(7, 305, 3, 280), Ticks(1, 320, 2, 290, "session dropped"),
                               Ticks(6, 35, 2, 12)});
  } else if (where == "beyond_provider") {
    run.samples = PathSamples({calm, Ticks(7, 300, 2, 12), Ticks(1, 340, 3, 11, "session dropped"),
                               Ticks(6, 36, 2, 11)});
  } else {
    run.samples = PathSamples({calm, Ticks(14, 35, 2, 12)});
    run.events = {Event{At(0), kConnected, "encoder connection established", 0}};
    return run;
  }
  run.events = {Event{At(0), kConnected, "encoder connection established", 0},
                Event{At(40), kHighRTT, "probe RTT 310 ms", 310},
                Event{At(54), kDisconnected, "session dropped", 300},
                Event{At(58), kReconnected, "cycle 2", 0}};
  return run;
}

}  // namespace pv::testing
