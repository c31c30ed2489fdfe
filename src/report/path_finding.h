#pragma once
// Where on the way to the harbor a stream's trouble sat: the presenter's own
// network (PC to router), the internet provider's (router to the provider's
// edge) or beyond the provider. Read from how the router's and the provider
// edge's probes behaved in the ticks where the harbor's probe was slow or
// failed, against the calm ticks: trouble in a segment shows at every hop
// behind it, so the first hop that degrades with the harbor marks the
// segment in front of it.

#include <array>
#include <string>
#include <string_view>

#include "monitor/path_map.h"
#include "monitor/records.h"

namespace pv {

/// What the probes of one hop, or one segment between hops, showed.
enum class HopState { Unknown, Clean, Degraded };
/// "unknown", "clean" or "degraded": the class names of the page's strip.
std::string_view HopStateName(HopState s);

// Where codes.
inline constexpr const char* kWhereOwnNetwork = "own_network";
inline constexpr const char* kWhereProvider = "provider";
inline constexpr const char* kWhereBeyond = "beyond_provider";
inline constexpr const char* kWhereUnknown = "unknown";

/// One hop as the strip shows it.
struct HopReading {
  std::string Addr;         // empty when the hop is not known
  double MedianRTTMs = -1;  // median of the hop's answered probes over the run; -1 when none
  double TroubledRTTMs = -1;  // the same in the troubled ticks only; -1 when none
  HopState State = HopState::Unknown;
};

/// The segments of the strip, from the PC outwards.
enum PathSegment { kSegPCRouter, kSegRouterProvider, kSegProviderHarbor, kSegCount };

struct PathFinding {
  /// The run has path data (a hop address, a reason why there is none, or a
  /// hop RTT); without it the hops and segments below say nothing and the
  /// reports leave the path out.
  bool Measured = false;
  /// A kWhere* code where the verdict blames the path, else empty.
  std::string Where;
  /// What follows "Where on the path: " in the reports; empty with Where.
  std::string Text;
  /// Why the hops could not be probed (the path map's reason); empty when
  /// they could.
  std::string Unavailable;
  HopReading Router, Provider, Harbor;
  std::array<HopState, kSegCount> Segments{HopState::Unknown, HopState::Unknown, HopState::Unknown};
};

/// Where on the path the trouble of one stream sat. Pure. `likely` is the
/// stream's verdict code: Where and Text are filled for client_path only,
/// as the other verdicts do not put the trouble on the path; the hops and
/// segments are filled for every verdict when the run has path data.
PathFinding LocateOnPath(const SampleList& samples, const EventList& events, const PathMap& path,
                         std::string_view likely);

}  // namespace pv
