#include "report/verdict.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "report/text_forms.h"

namespace pv {
namespace {

// Fixed thresholds of the analysis. They equal the runner's default
// packet-loss and high-RTT settings but deliberately do not follow a
// changed runner configuration, so verdicts stay comparable between runs.
constexpr double kPathLossPct = 5.0;   // probe failure share, percent
constexpr double kPathHighRTT = 150.0; // ms

// Samples looked at around a dropped session: the drop sample and the ten
// before it.
constexpr size_t kNearDropWindow = 11;

constexpr const char* kSessionDropped = "session dropped";

bool GoodProbe(const Sample& s) { return s.ProbeOK && s.ProbeRTTMs >= 0; }

// How often each kind of trouble was recorded, and the probe RTTs carried
// by the disconnect events.
struct EventCounts {
  int disconnects = 0, reconnects = 0, highRTT = 0, lossWarn = 0, liveOff = 0, stalls = 0;
  std::vector<double> dropRTTs;
  bool Quiet() const { return disconnects == 0 && highRTT == 0 && lossWarn == 0 && liveOff == 0 && stalls == 0; }
};

EventCounts CountEvents(const EventList& events) {
  EventCounts n;
  for (const Event& e : events) {
    if (e.Kind == kDisconnected) {
      n.disconnects++;
      if (e.RTTMs > 0) n.dropRTTs.push_back(e.RTTMs);
    } else if (e.Kind == kReconnected) {
      n.reconnects++;
    } else if (e.Kind == kHighRTT) {
      n.highRTT++;
    } else if (e.Kind == kPacketLoss) {
      n.lossWarn++;
    } else if (e.Kind == kLiveOff) {
      n.liveOff++;
    } else if (e.Kind == kTxStall) {
      n.stalls++;
    }
  }
  return n;
}

// The probe figures of a whole run: average and highest RTT of the
// answered probes, and the share of failed probes in percent.
struct ProbeFigures {
  double avgRTT = 0, maxRTT = 0, failPct = 0;
};

ProbeFigures FigureProbes(const SampleList& samples) {
  ProbeFigures f;
  double sum = 0;
  size_t good = 0, failed = 0;
  for (const Sample& s : samples) {
    if (GoodProbe(s)) {
      sum += s.ProbeRTTMs;
      good++;
      f.maxRTT = std::max(f.maxRTT, s.ProbeRTTMs);
    } else {
      failed++;
    }
  }
  f.avgRTT = good > 0 ? sum / static_cast<double>(good) : 0;
  f.failPct = samples.empty() ? 0 : static_cast<double>(failed) / static_cast<double>(samples.size()) * 100;
  return f;
}

// The average RTT of the answered probes in the window before each dropped
// session; a sample near two drops counts once for each of them.
struct NearDrops {
  double avgRTT = 0;
  size_t count = 0;
};

NearDrops FigureNearDrops(const SampleList& samples) {
  double sum = 0;
  NearDrops n;
  for (size_t g = 0; g < samples.size(); g++) {
    if (samples[g].Note != kSessionDropped) continue;
    size_t lo = g + 1 >= kNearDropWindow ? g + 1 - kNearDropWindow : 0;
    for (size_t k = lo; k <= g; k++) {
      if (GoodProbe(samples[k])) {
        sum += samples[k].ProbeRTTMs;
        n.count++;
      }
    }
  }
  n.avgRTT = n.count > 0 ? sum / static_cast<double>(n.count) : 0;
  return n;
}

// What the rules below look at.
struct Signals {
  bool dropped;     // at least one disconnect
  bool liveOff;     // Now Playing went from live to off
  bool pathIssue;   // high RTT or probe loss on the path, or high RTT near drops
  bool highAtDrop;  // a session dropped while its RTT was already high
};

// The verdict of a run with trouble: the first rule that holds.
struct Rule {
  bool (*holds)(const Signals&);
  const char* likely;
  const char* summary;
};

constexpr Rule kRules[] = {
    {[](const Signals& s) { return s.dropped && s.pathIssue; }, kLikelyClientPath,
     "Dropouts correlate with elevated latency and/or probe loss on the path from this PC to the harbor "
     "\xE2\x80\x94 consistent with home-network / ISP jitter."},
    {[](const Signals& s) { return s.highAtDrop; }, kLikelyClientPath,
     "TCP session dropped while path RTT was already high \xE2\x80\x94 likely client-side path quality."},
    {[](const Signals& s) { return !s.dropped && s.liveOff; }, kLikelyServerSide,
     "Server Now Playing flipped off while the local TCP session stayed up \xE2\x80\x94 investigate "
     "harbor/auth/schedule on the server."},
    {[](const Signals& s) { return s.dropped && s.liveOff; }, kLikelyMixed,
     "Encoder TCP dropped and server reported not live; path probes looked clean \xE2\x80\x94 could be encoder "
     "software, firewall reset, or server close."},
    {[](const Signals& s) { return s.dropped; }, kLikelyInconclusive,
     "Encoder TCP dropped without prior RTT/loss spikes. Could be sleep/firewall/encoder crash rather than "
     "sustained jitter."},
    {[](const Signals& s) { return s.pathIssue; }, kLikelyClientPath,
     "Path quality issues were observed (high RTT or probe loss), even if a full disconnect was not captured."},
    {[](const Signals&) { return true; }, kLikelyInconclusive,
     "Events were recorded but do not clearly point to path vs server."},
};

// Where the client_path streams located their trouble, when all of them
// name the same place; else nothing.
PathFinding AgreedPlace(const std::vector<StreamBundle>& bundles) {
  const PathFinding* agreed = nullptr;
  for (const StreamBundle& b : bundles) {
    if (b.Verdict.Likely != kLikelyClientPath) continue;
    const PathFinding& p = b.Verdict.Path;
    if (p.Where.empty() || p.Where == kWhereUnknown) return {};
    if (agreed && agreed->Where != p.Where) return {};
    agreed = &p;
  }
  PathFinding out;
  if (agreed) {
    out.Where = agreed->Where;
    out.Text = agreed->Text;
  }
  return out;
}

}  // namespace

std::string LikelyLabel(std::string_view code) {
  if (code == kLikelyClientPath) return "Likely client / ISP path";
  if (code == kLikelyServerSide) return "Likely server-side";
  if (code == kLikelyMixed) return "Mixed signals";
  if (code == kLikelyInconclusive) return "Inconclusive";
  if (code == kLikelyStable) return "Stable session";
  return std::string(code);
}

Verdict Analyze(const SampleList& samples, const EventList& events) {
  EventCounts n = CountEvents(events);
  ProbeFigures probes = FigureProbes(samples);
  NearDrops near = FigureNearDrops(samples);

  Verdict v;
  if (n.Quiet()) {
    v.Likely = kLikelyStable;
    v.Summary = "No dropouts detected during this session. Path looked stable.";
    v.Details.push_back("Avg probe RTT " + FmtFixed(probes.avgRTT, 0) + " ms (max " + FmtFixed(probes.maxRTT, 0) +
                        " ms), probe loss " + FmtFixed(probes.failPct, 1) + "%");
    return v;
  }

  Signals sig{
      .dropped = n.disconnects > 0,
      .liveOff = n.liveOff > 0,
      .pathIssue = n.highRTT > 0 || probes.failPct >= kPathLossPct || n.lossWarn > 0 || near.avgRTT >= kPathHighRTT,
      .highAtDrop = std::any_of(n.dropRTTs.begin(), n.dropRTTs.end(), [](double r) { return r >= kPathHighRTT; }),
  };
  const Rule& rule = *std::find_if(std::begin(kRules), std::end(kRules), [&](const Rule& r) { return r.holds(sig); });
  v.Likely = rule.likely;
  v.Summary = rule.summary;

  v.Details.push_back(fmt::format("Disconnect cycles: {} (reconnects: {})", n.disconnects, n.reconnects));
  v.Details.push_back(fmt::format("High-RTT events: {}", n.highRTT));
  v.Details.push_back(fmt::format("Loss warnings: {}", n.lossWarn));
  v.Details.push_back(fmt::format("Now Playing live\xE2\x86\x92off: {}", n.liveOff));
  v.Details.push_back(fmt::format("TX stalls: {}", n.stalls));
  v.Details.push_back("Avg probe RTT " + FmtFixed(probes.avgRTT, 0) + " ms (max " + FmtFixed(probes.maxRTT, 0) +
                      " ms), probe failure " + FmtFixed(probes.failPct, 1) + "%");
  if (near.count > 0) v.Details.push_back("Avg RTT near drops: " + FmtFixed(near.avgRTT, 0) + " ms");
  return v;
}

Verdict Analyze(const SampleList& samples, const EventList& events, const PathMap& path) {
  Verdict v = Analyze(samples, events);
  v.Path = LocateOnPath(samples, events, path, v.Likely);
  return v;
}

Verdict AnalyzeMulti(const std::vector<StreamBundle>& bundles) {
  Verdict v;
  if (bundles.empty()) {
    v.Likely = kLikelyInconclusive;
    v.Summary = "No streams were monitored.";
    return v;
  }
  if (bundles.size() == 1) return bundles.front().Verdict;

  size_t disconnectEvents = 0, client = 0, server = 0, stable = 0;
  for (const StreamBundle& b : bundles) {
    for (const Event& e : b.Events) {
      if (e.Kind == kDisconnected) disconnectEvents++;
    }
    if (b.Verdict.Likely == kLikelyClientPath) client++;
    else if (b.Verdict.Likely == kLikelyServerSide) server++;
    else if (b.Verdict.Likely == kLikelyStable) stable++;
  }
  size_t n = bundles.size();
  if (client >= 1 && server == 0) {
    v.Likely = kLikelyClientPath;
    v.Summary = fmt::format("{} of {} streams show path-quality signals around dropouts.", client, n);
  } else if (server >= 1 && client == 0) {
    v.Likely = kLikelyServerSide;
    v.Summary = fmt::format("{} of {} streams look server-side.", server, n);
  } else if (client >= 1 && server >= 1) {
    v.Likely = kLikelyMixed;
    v.Summary =
        "Streams disagree \xE2\x80\x94 some look like path issues, others server-side. Review each stream section.";
  } else if (stable == n) {
    v.Likely = kLikelyStable;
    v.Summary = fmt::format("All {} streams looked stable.", n);
  } else {
    v.Likely = kLikelyInconclusive;
    v.Summary = fmt::format("Monitored {} streams ({} disconnect events). See per-stream verdicts below.", n,
                            disconnectEvents);
  }
  if (v.Likely == kLikelyClientPath) v.Path = AgreedPlace(bundles);
  for (const StreamBundle& b : bundles) {
    v.Details.push_back(b.Meta.Endpoint + " (" + b.Meta.Process + "): " + b.Verdict.Likely + " \xE2\x80\x94 " +
                        b.Verdict.Summary);
  }
  return v;
}

}  // namespace pv
