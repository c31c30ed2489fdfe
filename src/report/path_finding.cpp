#include "report/path_finding.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "report/verdict.h"

namespace pv {
namespace {

// How the path is read.
//
// A tick is troubled when the harbor's probe failed or took 150 ms or more
// (the verdict's own high-RTT mark), when it is the tick in which the
// encoder's session was found dropped, or when the runner raised high_rtt,
// packet_loss or disconnected in it. Every other tick is calm.
//
// Each hop (router, provider's edge, harbor) is compared with itself: the
// median of its answered probe RTTs in the troubled ticks against the
// median in the calm ticks (the rise), and the share of its probes that
// failed in the troubled ticks against that share in the calm ticks (the
// loss rise). A hop degraded with the harbor when
//   - its RTT rose by at least 30 ms and by at least a quarter of the
//     harbor's own rise (queueing on a congested link delays every packet
//     that crosses it, so a hop behind the link rises about as much as the
//     harbor; a quarter leaves room for two congested links at once, while
//     Wi-Fi's everyday jitter of a few tens of ms against a harbor rising
//     by hundreds stays clean), or
//   - its failure share rose by at least 25 percentage points, with at
//     least 2 failed probes in the troubled ticks (one lost echo is noise).
// The harbor itself is judged on the 30 ms rise and the same loss rule.
// A hop's ticks count from its first answer on: before that the hops were
// still being found and no probe went out (a failed probe and one not sent
// look alike in a sample). The harbor is counted the same way.
//
// Trouble in a segment shows at every hop behind it, so the first hop that
// degraded, counted from the PC, marks the segment in front of it: the
// router means the presenter's own network, the provider's edge (with a
// clean router) the provider's network, the harbor alone (with both clean)
// beyond the provider. A hop that was not found, never answered, or could
// not be compared is unknown; when such a hop sits between the last clean
// hop and the first degraded one, the segment cannot be told and the
// finding says why instead of guessing.
//
// On the strip a segment shows its far hop's state, except behind a
// degraded hop: there it is degraded only when its far hop rose by a
// further 30 ms and quarter of the harbor's rise, or lost a further 25
// points; behind an unknown hop it is unknown too.
constexpr double kSlowHarborMs = 150.0;  // ms
constexpr double kRiseFloorMs = 30.0;    // ms
constexpr double kRiseShare = 0.25;      // of the harbor's rise
constexpr double kLossRise = 0.25;       // failure share of ticks
constexpr size_t kMinLost = 2;           // failed probes in troubled ticks

constexpr const char* kSessionDropped = "session dropped";
constexpr const char* kNotKnown = "not known \xE2\x80\x94 ";

bool GoodProbe(const Sample& s) { return s.ProbeOK && s.ProbeRTTMs >= 0; }

double HarborRTT(const Sample& s) { return GoodProbe(s) ? s.ProbeRTTMs : -1; }
double RouterRTT(const Sample& s) { return s.RouterRTTMs; }
double ProviderRTT(const Sample& s) { return s.ProviderRTTMs; }

bool Answered(double rtt) { return rtt >= 0; }  // also false for NaN

double Median(std::vector<double>& v) {
  if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
  size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
  double hi = v[mid];
  if (v.size() % 2 == 1) return hi;
  double lo = *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid));
  return (lo + hi) / 2;
}

std::vector<bool> TroubledTicks(const SampleList& samples, const EventList& events) {
  std::vector<bool> troubled(samples.size(), false);
  for (size_t i = 0; i < samples.size(); i++) {
    const Sample& s = samples[i];
    troubled[i] = !GoodProbe(s) || s.ProbeRTTMs >= kSlowHarborMs || s.Note == kSessionDropped;
  }
  // An event belongs to the last tick that started at or before it; both
  // lists are oldest first.
  size_t k = 0;
  for (const Event& e : events) {
    if (e.Kind != kHighRTT && e.Kind != kPacketLoss && e.Kind != kDisconnected) continue;
    while (k + 1 < samples.size() && samples[k + 1].Time <= e.Time) k++;
    if (k < samples.size() && samples[k].Time <= e.Time) troubled[k] = true;
  }
  return troubled;
}

// What one hop's probes showed over the run.
struct HopFigures {
  bool answered = false;
  double median = -1;     // over all answers, ms
  double troubledMedian = -1;  // over the answers in troubled ticks, ms
  size_t troubled = 0;    // ticks counted, by kind
  size_t calm = 0;
  double rise = std::numeric_limits<double>::quiet_NaN();  // ms; NaN when a side has no answer
  double lossRise = 0;    // failure share, troubled minus calm
  size_t lostTroubled = 0;
};

HopFigures Measure(const SampleList& samples, const std::vector<bool>& troubled, double (*rttOf)(const Sample&)) {
  HopFigures f;
  size_t start = 0;
  while (start < samples.size() && !Answered(rttOf(samples[start]))) start++;
  if (start == samples.size()) return f;
  f.answered = true;
  std::vector<double> all, bad, good;
  size_t lostCalm = 0;
  for (size_t i = start; i < samples.size(); i++) {
    double rtt = rttOf(samples[i]);
    bool ok = Answered(rtt);
    if (ok) all.push_back(rtt);
    if (troubled[i]) {
      f.troubled++;
      if (ok) bad.push_back(rtt);
      else f.lostTroubled++;
    } else {
      f.calm++;
      if (ok) good.push_back(rtt);
      else lostCalm++;
    }
  }
  f.median = Median(all);
  if (!bad.empty()) f.troubledMedian = Median(bad);
  if (!bad.empty() && !good.empty()) f.rise = f.troubledMedian - Median(good);
  if (f.troubled > 0 && f.calm > 0) {
    f.lossRise = static_cast<double>(f.lostTroubled) / static_cast<double>(f.troubled) -
                 static_cast<double>(lostCalm) / static_cast<double>(f.calm);
  }
  return f;
}

bool RoseBy(double rise, double threshold) { return !std::isnan(rise) && rise >= threshold; }

// runTroubled: whether the run had any troubled tick at all. Without one a
// hop that answered is clean: there was no trouble for it to share.
HopState Judge(const HopFigures& f, bool runTroubled, double riseThreshold) {
  if (!f.answered) return HopState::Unknown;
  if (!runTroubled) return HopState::Clean;
  if (f.troubled == 0 || f.calm == 0) return HopState::Unknown;
  bool slower = RoseBy(f.rise, riseThreshold);
  bool lossier = f.lossRise >= kLossRise && f.lostTroubled >= kMinLost;
  return slower || lossier ? HopState::Degraded : HopState::Clean;
}

// Behind a degraded hop: did this segment add trouble of its own?
HopState Behind(const HopFigures& near, const HopFigures& far, HopState farState, double riseThreshold) {
  if (farState != HopState::Degraded) return farState;
  double nearRise = std::isnan(near.rise) ? 0 : near.rise;
  bool slower = RoseBy(far.rise - nearRise, riseThreshold);
  bool lossier = far.lossRise - near.lossRise >= kLossRise && far.lostTroubled >= kMinLost;
  return slower || lossier ? HopState::Degraded : HopState::Clean;
}

// Why a hop is unknown, in the reports' words.
std::string UnknownReason(std::string_view name, const std::string& addr, const HopFigures& f,
                          const PathMap& path) {
  if (!path.Unavailable.empty() && !f.answered) return path.Unavailable;
  std::string n(name);
  if (addr.empty() && !f.answered) return n + " was not found on the path";
  if (!f.answered) return n + " did not answer the path probes";
  return n + "'s probes did not cover the troubled ticks";
}

}  // namespace

std::string_view HopStateName(HopState s) {
  switch (s) {
    case HopState::Clean: return "clean";
    case HopState::Degraded: return "degraded";
    case HopState::Unknown: break;
  }
  return "unknown";
}

PathFinding LocateOnPath(const SampleList& samples, const EventList& events, const PathMap& path,
                         std::string_view likely) {
  PathFinding out;
  out.Measured = !path.Router.empty() || !path.ProviderEdge.empty() || !path.Harbor.empty() ||
                 !path.Unavailable.empty() ||
                 std::any_of(samples.begin(), samples.end(),
                             [](const Sample& s) { return Answered(s.RouterRTTMs) || Answered(s.ProviderRTTMs); });
  if (!out.Measured) return out;
  out.Unavailable = path.Unavailable;

  std::vector<bool> troubled = TroubledTicks(samples, events);
  size_t troubledTicks = static_cast<size_t>(std::count(troubled.begin(), troubled.end(), true));
  bool runTroubled = troubledTicks > 0;

  HopFigures hops[kSegCount] = {Measure(samples, troubled, RouterRTT), Measure(samples, troubled, ProviderRTT),
                                Measure(samples, troubled, HarborRTT)};
  const std::string* addrs[kSegCount] = {&path.Router, &path.ProviderEdge, &path.Harbor};
  HopReading* readings[kSegCount] = {&out.Router, &out.Provider, &out.Harbor};

  // The harbor first: the hops' rise is measured against its rise.
  HopState states[kSegCount];
  states[kSegProviderHarbor] = Judge(hops[kSegProviderHarbor], runTroubled, kRiseFloorMs);
  double hopThreshold = kRiseFloorMs;
  if (RoseBy(hops[kSegProviderHarbor].rise, 0)) {
    hopThreshold = std::max(kRiseFloorMs, kRiseShare * hops[kSegProviderHarbor].rise);
  }
  states[kSegPCRouter] = Judge(hops[kSegPCRouter], runTroubled, hopThreshold);
  states[kSegRouterProvider] = Judge(hops[kSegRouterProvider], runTroubled, hopThreshold);

  for (int k = 0; k < kSegCount; k++) {
    readings[k]->Addr = *addrs[k];
    readings[k]->MedianRTTMs = hops[k].answered ? hops[k].median : -1;
    readings[k]->TroubledRTTMs = hops[k].troubledMedian;
    readings[k]->State = states[k];
    if (k == 0 || states[k - 1] != HopState::Degraded) {
      out.Segments[k] = states[k];
    } else {
      out.Segments[k] = Behind(hops[k - 1], hops[k], states[k], hopThreshold);
    }
    // Behind an unknown hop, a degraded hop cannot say which of the two
    // segments in front of it holds the trouble.
    if (k > 0 && states[k - 1] == HopState::Unknown && states[k] == HopState::Degraded) {
      out.Segments[k] = HopState::Unknown;
    }
  }

  if (likely != kLikelyClientPath) return out;

  out.Where = kWhereUnknown;
  if (!runTroubled) {
    out.Text = std::string(kNotKnown) + "no probe tick was slow or failed";
    return out;
  }
  if (troubledTicks == samples.size()) {
    out.Text = std::string(kNotKnown) + "the harbor's probe was slow or failed in every tick, with no calm tick to "
                                        "compare with";
    return out;
  }
  const char* names[kSegCount] = {"the router", "the provider's edge", "the harbor"};
  int first = 0;
  while (first < kSegCount && states[first] != HopState::Degraded) first++;
  if (first == kSegCount) {
    out.Text = std::string(kNotKnown) + "no hop's probes, nor the harbor's, stood out from the calm ticks";
    return out;
  }
  // The hop in front of the first degraded one is clean or unknown; when it
  // is unknown, the trouble may sit on either side of it.
  if (first > 0 && states[first - 1] != HopState::Clean) {
    out.Text = std::string(kNotKnown) + UnknownReason(names[first - 1], *addrs[first - 1], hops[first - 1], path);
    return out;
  }
  static constexpr const char* kWhere[kSegCount] = {kWhereOwnNetwork, kWhereProvider, kWhereBeyond};
  static constexpr const char* kText[kSegCount] = {"the presenter's own network (Wi-Fi, cable, router)",
                                                   "the internet provider's network", "beyond the provider"};
  out.Where = kWhere[first];
  out.Text = kText[first];
  return out;
}

}  // namespace pv
