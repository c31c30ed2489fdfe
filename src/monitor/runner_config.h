#pragma once
// A runner's settings: tick interval, probe timeout and the thresholds at
// which it raises events.

#include <chrono>
#include <cstdint>

#include "base/duration.h"

namespace pv {

struct Config {
  Duration Interval = std::chrono::seconds(1);
  Duration ProbeTimeout = std::chrono::milliseconds(1500);
  double HighRTTMs = 150;     // probe RTT at or above which high_rtt may be raised
  double LossWarnPct = 5;     // failure share of the window for packet_loss
  int64_t StallSeconds = 6;   // unchanged outbound count before tx_stall
  bool NowPlayingPoll = true; // read the live flag every tick
  Duration EventCooldown = std::chrono::seconds(20);  // spacing of high_rtt and of packet_loss
};

/// The constant default configuration.
inline Config DefaultConfig() { return Config{}; }

}  // namespace pv
