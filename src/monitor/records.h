#pragma once
// The records a runner produces: one sample per tick and the events it
// raises (its settings are in runner_config.h).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/append_log.h"
#include "base/duration.h"
#include "base/timefmt.h"
#include "monitor/runner_config.h"

namespace pv {

struct Sample {
  TimePoint Time;               // start of the tick
  bool TCPConnected = false;    // the check-and-follow callback's verdict
  double ConnectRTTMs = -1;     // this tick's successful probe, -1 when none
  bool ProbeOK = false;
  double ProbeRTTMs = -1;       // = ConnectRTTMs on success, -1 otherwise
  double JitterMs = 0;          // |this probe - previous successful probe|
  double LossWindowPct = 0;     // failed share of the probe window
  std::optional<bool> LiveIsLive;  // Now Playing live flag; absent = not read
  std::string LiveStreamer;
  uint64_t BytesOut = 0;        // outbound count; 0 = not available
  int64_t Cycle = 0;            // connection cycle after this tick
  std::string Note;             // "session dropped", "tx stall" or empty
  double RouterRTTMs = -1;      // this tick's probe of the first hop; -1 = failed or not sent
  double ProviderRTTMs = -1;    // this tick's probe of the provider's edge; -1 = failed or not sent
};

struct Event {
  TimePoint Time;
  std::string Kind;     // one of the kinds below
  std::string Message;
  double RTTMs = 0;
};

// Event kinds.
inline constexpr const char* kWaiting = "waiting";
inline constexpr const char* kConnected = "connected";
inline constexpr const char* kDisconnected = "disconnected";
inline constexpr const char* kReconnected = "reconnected";
inline constexpr const char* kTxStall = "tx_stall";
inline constexpr const char* kHighRTT = "high_rtt";
inline constexpr const char* kPacketLoss = "packet_loss";
inline constexpr const char* kLiveOn = "live_on";
inline constexpr const char* kLiveOff = "live_off";
inline constexpr const char* kDiscovered = "discovered";

/// A stream's history as the runner hands it out: cheap shared copies.
using SampleList = LogView<Sample>;
using EventList = LogView<Event>;

/// Checks the encoder's connection and follows it: whether it is established
/// and its outbound byte count (0 = not available); when the encoder has
/// reconnected, it may first move the target to the new connection. Called
/// once per tick, without the runner's lock.
using CheckAndFollowFunc = std::function<std::pair<bool, uint64_t>()>;

}  // namespace pv
