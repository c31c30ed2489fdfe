/*
 * Tests the verdict analysis. Table-driven cases check that Analyze takes the first rule that
 * holds and writes its detail lines in a fixed order, that the loss and RTT thresholds trip
 * exactly at their boundary, how probe figures treat failed and NaN probes, and which samples each
 * near-drop window takes. Further cases check how AnalyzeMulti tallies per-stream verdicts and how
 * LikelyLabel names codes. The helpers set only the Sample, Event and StreamBundle fields the
 * analysis reads, and the expected summaries repeat the rule texts of verdict.cpp word for word.
 */
#include "report/verdict.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pv {
namespace {

// A probe answered in rtt ms with the session up; the other Sample fields keep their defaults.
Sample Good(double rtt) {
  Sample s;
  s.ProbeOK = true;
  s.ProbeRTTMs = rtt;
  s.TCPConnected = true;
  return s;
}
// A default Sample, which the cases below use as a failed probe.
Sample Bad() { return Sample{}; }
// A good probe carrying the "session dropped" note, the mark FigureNearDrops looks for; the
// matching disconnect event must be passed separately.
Sample Dropped(double rtt) {
  Sample s = Good(rtt);
  s.Note = "session dropped";
  return s;
}
// An event with no time and no text. rtt is the figure a disconnect carries, which highAtDrop
// compares with 150 ms.
Event Ev(const char* kind, double rtt = 0) { return Event{{}, kind, "", rtt}; }

// n good probes of rtt ms followed by the given failed probes.
std::vector<Sample> Probes(int nGood, double rtt, int nBad) {
  std::vector<Sample> out(nGood, Good(rtt));
  for (int i = 0; i < nBad; i++) out.push_back(Bad());
  return out;
}

// Copies of the kRules summaries in rule order. EXPECT_EQ compares them byte for byte, em dash
// included, so a rewording in verdict.cpp must be repeated here.
const char* kRule1 =
    "Dropouts correlate with elevated latency and/or probe loss on the path from this PC to the harbor \xE2\x80\x94 "
    "consistent with home-network / ISP jitter.";
const char* kRule2 = "TCP session dropped while path RTT was already high \xE2\x80\x94 likely client-side path quality.";
const char* kRule3 =
    "Server Now Playing flipped off while the local TCP session stayed up \xE2\x80\x94 investigate "
    "harbor/auth/schedule on the server.";
const char* kRule4 =
    "Encoder TCP dropped and server reported not live; path probes looked clean \xE2\x80\x94 could be encoder "
    "software, firewall reset, or server close.";
const char* kRule5 =
    "Encoder TCP dropped without prior RTT/loss spikes. Could be sleep/firewall/encoder crash rather than "
    "sustained jitter.";
const char* kRule6 = "Path quality issues were observed (high RTT or probe loss), even if a full disconnect was not captured.";
const char* kRule7 = "Events were recorded but do not clearly point to path vs server.";
const char* kStable = "No dropouts detected during this session. Path looked stable.";

struct AnalyzeCase {
  const char* name;
  std::vector<Sample> samples;
  std::vector<Event> events;
  const char* likely;
  const char* summary;
  std::vector<std::string> details;
};

TEST(Analyze, RulesAndDetails) {
  // The six detail lines for one 40 ms drop over three 40 ms probes. There is no seventh near-drop
  // line, because no sample carries the drop note.
  const std::vector<std::string> cleanTail = {
      "Disconnect cycles: 1 (reconnects: 0)", "High-RTT events: 0", "Loss warnings: 0",
      "Now Playing live\xE2\x86\x92off: 0", "TX stalls: 0", "Avg probe RTT 40 ms (max 40 ms), probe failure 0.0%"};
  // Worked figures: "ignored kinds only" averages 20 and 30 to 25 ms, and 1 failed probe of 3
  // gives 33.3%. Quiet ignores reconnects, so that run stays stable. A stall sets no signal and
  // falls through to rule 7. live_off wins over high_rtt because rule 3 comes before rule 6. A 180
  // ms drop with a loss warning takes rule 1, although rule 2 would also hold.
  std::vector<AnalyzeCase> cases = {
      {"empty", {}, {}, "stable", kStable, {"Avg probe RTT 0 ms (max 0 ms), probe loss 0.0%"}},
      {"ignored kinds only",
       {Good(20), Good(30), Bad()},
       {Ev("connected"), Ev("reconnected"), Ev("waiting"), Ev("live_on"), Ev("discovered"), Ev("Disconnected")},
       "stable",
       kStable,
       {"Avg probe RTT 25 ms (max 30 ms), probe loss 33.3%"}},
      {"stall alone, clean probes: rule 7",
       {Good(20), Good(20)},
       {Ev("tx_stall")},
       "inconclusive",
       kRule7,
       {"Disconnect cycles: 0 (reconnects: 0)", "High-RTT events: 0", "Loss warnings: 0",
        "Now Playing live\xE2\x86\x92off: 0", "TX stalls: 1", "Avg probe RTT 20 ms (max 20 ms), probe failure 0.0%"}},
      {"drop at 40 ms, clean: rule 5", Probes(3, 40, 0), {Ev("disconnected", 40)}, "inconclusive", kRule5, cleanTail},
      {"drop at 40 ms with live_off: rule 4",
       Probes(3, 40, 0),
       {Ev("disconnected", 40), Ev("live_off")},
       "mixed",
       kRule4,
       {"Disconnect cycles: 1 (reconnects: 0)", "High-RTT events: 0", "Loss warnings: 0",
        "Now Playing live\xE2\x86\x92off: 1", "TX stalls: 0", "Avg probe RTT 40 ms (max 40 ms), probe failure 0.0%"}},
      {"drop at 180 ms: rule 2",
       Probes(3, 40, 0),
       {Ev("disconnected", 180), Ev("reconnected")},
       "client_path",
       kRule2,
       {"Disconnect cycles: 1 (reconnects: 1)", "High-RTT events: 0", "Loss warnings: 0",
        "Now Playing live\xE2\x86\x92off: 0", "TX stalls: 0", "Avg probe RTT 40 ms (max 40 ms), probe failure 0.0%"}},
      {"live_off and high_rtt without drop: rule 3",
       Probes(2, 40, 0),
       {Ev("high_rtt", 200), Ev("live_off"), Ev("high_rtt", 210)},
       "server_side",
       kRule3,
       {"Disconnect cycles: 0 (reconnects: 0)", "High-RTT events: 2", "Loss warnings: 0",
        "Now Playing live\xE2\x86\x92off: 1", "TX stalls: 0", "Avg probe RTT 40 ms (max 40 ms), probe failure 0.0%"}},
      {"drop and loss warning: rule 1",
       Probes(3, 40, 0),
       {Ev("packet_loss"), Ev("disconnected", 180)},
       "client_path",
       kRule1,
       {"Disconnect cycles: 1 (reconnects: 0)", "High-RTT events: 0", "Loss warnings: 1",
        "Now Playing live\xE2\x86\x92off: 0", "TX stalls: 0", "Avg probe RTT 40 ms (max 40 ms), probe failure 0.0%"}},
      {"high_rtt without drop: rule 6",
       Probes(2, 100, 0),
       {Ev("high_rtt", 160)},
       "client_path",
       kRule6,
       {"Disconnect cycles: 0 (reconnects: 0)", "High-RTT events: 1", "Loss warnings: 0",
        "Now Playing live\xE2\x86\x92off: 0", "TX stalls: 0",
        "Avg probe RTT 100 ms (max 100 ms), probe failure 0.0%"}},
  };
  // SCOPED_TRACE puts the case name into any failure reported inside the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Verdict v = Analyze(SampleList(c.samples), EventList(c.events));
    EXPECT_EQ(v.Likely, c.likely);
    EXPECT_EQ(v.Summary, c.summary);
    EXPECT_EQ(v.Details, c.details);
  }
}

// The two fixed thresholds, each just below and at the boundary.
TEST(Analyze, Thresholds) {
  struct Case {
    const char* name;
    std::vector<Sample> samples;
    std::vector<Event> events;
    const char* likely;
  };
  // A stall makes the run non-quiet without setting any signal, so only the threshold under test
  // decides between client_path and inconclusive.
  std::vector<Event> stall = {Ev("tx_stall")};
  // Traced: 1 failed of 20 is 5.0%, reaching kPathLossPct, while 499 of 9999 is 4.99%. Near-drop
  // averages are (100+200+150)/3 = 150 and (100+199.97+150)/3 = 149.99. Their 20 ms disconnect
  // keeps highAtDrop false, so rule 1 or rule 5 applies.
  std::vector<Case> cases = {
      {"failure 5.0% is a path issue", Probes(19, 20, 1), stall, "client_path"},
      {"failure 4.99% is not", Probes(9999 - 499, 20, 499), stall, "inconclusive"},
      {"drop RTT 150.0 counts high", Probes(2, 20, 0), {Ev("disconnected", 150.0)}, "client_path"},
      {"drop RTT 149.99 does not", Probes(2, 20, 0), {Ev("disconnected", 149.99)}, "inconclusive"},
      {"near-drop average 150.0 is a path issue",
       {Good(100), Good(200), Dropped(150)},
       {Ev("disconnected", 20)},
       "client_path"},
      {"near-drop average 149.99 is not",
       {Good(100), Good(199.97), Dropped(150)},
       {Ev("disconnected", 20)},
       "inconclusive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Analyze(SampleList(c.samples), EventList(c.events)).Likely, c.likely);
  }
}

TEST(Analyze, ProbeFiguresIgnoreFailedAndNaN) {
  // NaN fails ProbeRTTMs >= 0 and counts as failed, like okFlagOff. That gives 2 of 4 failed,
  // 50.0%, and an average (10+30)/2 = 20 ms with max 30. With no events the run is quiet and has
  // one detail line.
  Sample nan = Good(std::numeric_limits<double>::quiet_NaN());
  Sample okFlagOff = Bad();
  okFlagOff.ProbeRTTMs = 500;  // measured, but the probe is not marked ok
  Verdict v = Analyze(SampleList({Good(10), Good(30), nan, okFlagOff}), EventList());
  ASSERT_EQ(v.Details.size(), 1u);
  EXPECT_EQ(v.Details[0], "Avg probe RTT 20 ms (max 30 ms), probe loss 50.0%");
}

// The near-drop line: which samples fall into each drop's window.
TEST(Analyze, NearDropWindows) {
  struct Case {
    const char* name;
    std::vector<Sample> samples;
    std::string line;  // empty: no near-drop line expected
  };
  // 12 samples: index 0 is 1000 ms (outside an 11-sample window ending at 11).
  std::vector<Sample> twelve = {Good(1000)};
  // For the drop at index 11 the window starts at 11+1-11 = 1. The 1000 ms sample at index 0 falls
  // outside it, leaving an average of 10.
  for (int i = 1; i < 11; i++) twelve.push_back(Good(10));
  twelve.push_back(Dropped(10));

  // Drops at 3 and 5: windows [0..3] and [0..5] overlap on 0..3.
  std::vector<Sample> overlap = {Good(10), Good(20), Good(30), Dropped(40), Good(50), Dropped(60)};

  // A drop at index 0 has lo clamped to 0, so it averages only itself. Dropped(-1) has ProbeOK set
  // but a negative RTT, so it is skipped like Bad() and only 30 remains.
  std::vector<Case> cases = {
      {"drop on the first sample counts only itself", {Dropped(90), Good(10), Good(10)}, "Avg RTT near drops: 90 ms"},
      {"window holds 11 samples", twelve, "Avg RTT near drops: 10 ms"},
      // (10+20+30+40) + (10+20+30+40+50+60) = 310 over 10 samples.
      {"overlapping windows count shared samples twice", overlap, "Avg RTT near drops: 31 ms"},
      {"failed probes in the window are skipped", {Good(30), Bad(), Dropped(-1)}, "Avg RTT near drops: 30 ms"},
      {"no good probe near the drop: no line", {Bad(), Bad()}, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Here the drop note goes on a failed sample, so the window holds no good probe. Every case
    // gets one 20 ms disconnect, so none is quiet.
    if (std::string(c.name).starts_with("no good")) c.samples.back().Note = "session dropped";
    Verdict v = Analyze(SampleList(c.samples), EventList({Ev("disconnected", 20)}));
    // Without a near-drop line there are the six fixed lines; with one, it is the seventh and
    // last.
    if (c.line.empty()) {
      EXPECT_EQ(v.Details.size(), 6u);
    } else {
      ASSERT_EQ(v.Details.size(), 7u);
      EXPECT_EQ(v.Details.back(), c.line);
    }
  }
}

// Fills only what AnalyzeMulti reads. The summary is built from the endpoint so that each
// per-stream detail line can be told apart.
StreamBundle MakeBundle(const char* endpoint, const char* process, const char* likely, std::vector<Event> events = {}) {
  StreamBundle b;
  b.Meta.Endpoint = endpoint;
  b.Meta.Process = process;
  b.Verdict.Likely = likely;
  b.Verdict.Summary = std::string("summary of ") + endpoint;
  b.Events = EventList(events);
  return b;
}

TEST(AnalyzeMulti, Rules) {
  struct Case {
    const char* name;
    std::vector<StreamBundle> bundles;
    const char* likely;
    std::string summary;
  };
  // "mixed" counts as neither client nor server, so 1 client and 0 server gives client_path.
  // Stable plus inconclusive is not all stable, so it falls to the last branch. There, disconnect
  // events are summed over all bundles, 1+2 = 3, while the bundles' own verdicts are taken as
  // given.
  std::vector<Case> cases = {
      {"none", {}, "inconclusive", "No streams were monitored."},
      {"client and mixed",
       {MakeBundle("a:1", "butt", "client_path"), MakeBundle("b:2", "ffmpeg", "mixed")},
       "client_path",
       "1 of 2 streams show path-quality signals around dropouts."},
      {"server only",
       {MakeBundle("a:1", "butt", "server_side"), MakeBundle("b:2", "ffmpeg", "stable"), MakeBundle("c:3", "x", "server_side")},
       "server_side",
       "2 of 3 streams look server-side."},
      {"client and server",
       {MakeBundle("a:1", "butt", "client_path"), MakeBundle("b:2", "ffmpeg", "server_side")},
       "mixed",
       "Streams disagree \xE2\x80\x94 some look like path issues, others server-side. Review each stream section."},
      {"all stable", {MakeBundle("a:1", "butt", "stable"), MakeBundle("b:2", "ffmpeg", "stable")}, "stable",
       "All 2 streams looked stable."},
      {"stable and inconclusive",
       {MakeBundle("a:1", "butt", "stable", {Ev("disconnected"), Ev("connected")}),
        MakeBundle("b:2", "ffmpeg", "inconclusive", {Ev("disconnected"), Ev("disconnected"), Ev("reconnected")})},
       "inconclusive",
       "Monitored 2 streams (3 disconnect events). See per-stream verdicts below."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Verdict v = AnalyzeMulti(c.bundles);
    EXPECT_EQ(v.Likely, c.likely);
    EXPECT_EQ(v.Summary, c.summary);
    // Several bundles give one detail line each, in bundle order. No bundles give no lines.
    ASSERT_EQ(v.Details.size(), c.bundles.size());
    for (size_t i = 0; i < c.bundles.size(); i++) {
      const auto& b = c.bundles[i];
      EXPECT_EQ(v.Details[i], b.Meta.Endpoint + " (" + b.Meta.Process + "): " + b.Verdict.Likely + " \xE2\x80\x94 " +
                                  b.Verdict.Summary);
    }
  }
}

// A single bundle's verdict is returned unchanged, its Details included, instead of per-stream
// lines.
TEST(AnalyzeMulti, OneStreamIsItsOwnVerdict) {
  StreamBundle b = MakeBundle("a:1", "butt", "client_path");
  b.Verdict.Details = {"x", "y"};
  Verdict v = AnalyzeMulti({b});
  EXPECT_EQ(v.Likely, "client_path");
  EXPECT_EQ(v.Summary, b.Verdict.Summary);
  EXPECT_EQ(v.Details, b.Verdict.Details);
}

TEST(LikelyLabel, KnownAndUnknown) {
  struct {
    const char* code;
    const char* label;
  } cases[] = {{"client_path", "Likely client / ISP path"}, {"server_side", "Likely server-side"},
               {"mixed", "Mixed signals"},                  {"inconclusive", "Inconclusive"},
               {"stable", "Stable session"},                {"weird", "weird"}};
  // An unknown code comes back as its own label.
  for (const auto& c : cases) EXPECT_EQ(LikelyLabel(c.code), c.label) << c.code;
}

}  // namespace
}  // namespace pv
