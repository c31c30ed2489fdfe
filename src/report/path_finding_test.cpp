/*
 * Checks LocateOnPath, and the place named by the multi-stream verdict, against hand-built runs.
 * Each Rules case joins runs of Ticks(count, harbor, router, provider's edge RTT in ms) with
 * PathSamples, where -1 is a probe with no answer, and compares Where, Text and the three segment
 * states. The other tests cover runs without path data, the per-hop medians the strip shows,
 * Analyze keeping its verdict when given a path map, the example runs, and when AnalyzeMulti names
 * one place for several streams.
 */
#include "report/path_finding.h"

#include <gtest/gtest.h>

#include "report/path_test_support.h"
#include "report/verdict.h"

namespace pv {
namespace {

using pv::testing::At;
using pv::testing::ExamplePath;
using pv::testing::PathSamples;
using pv::testing::Ticks;

// One-letter states keep each case's expected strip, PC outwards, on one line.
constexpr HopState C = HopState::Clean;
constexpr HopState D = HopState::Degraded;
constexpr HopState U = HopState::Unknown;

// The place texts LocateOnPath writes; kNotKnown opens every text that cannot tell.
const std::string kOwn = "the presenter's own network (Wi-Fi, cable, router)";
const std::string kProvider = "the internet provider's network";
const std::string kBeyond = "beyond the provider";
const std::string kNotKnown = "not known \xE2\x80\x94 ";

// No router address, so an unanswered router is reported as not found on the path rather than as
// not answering.
PathMap NoRouter() { return PathMap{"", "198.18.2.1", "198.18.3.10", ""}; }

struct LocateCase {
  const char* name;
  std::vector<Sample> samples;
  std::vector<Event> events;
  PathMap path;
  std::string likely;
  std::string where;
  std::string text;
  std::array<HopState, kSegCount> segments;
};

// The hop bar is max(30, a quarter of the harbor's rise). In the jitter case the harbor rises 400
// - 30 = 370 ms, the bar is 92.5 and the router's 23 stays clean. With both links congested the
// harbor rises 450, the bar is 112.5, the router rises 198 and the provider's edge 440; both
// degrade, the provider's segment adds 440 - 198 = 242 of its own, the harbor's only 10, so that
// segment stays clean.
TEST(LocateOnPath, Rules) {
  // Calm ticks: harbor 30 ms, router 2 ms, provider's edge 10 ms.
  auto calm = Ticks(10, 30, 2, 10);
  // In the 40 ms case the harbor goes from 100 to 160 ms and only the 160 ticks pass the 150 ms
  // mark; its rise of 60 leaves 30 as the bar. The provider's edge also rises 40 and degrades as a
  // hop, but adds nothing behind the router, hence {D, C, C}.
  const std::string client = kLikelyClientPath;
  // Five of five probes lost is a loss rise of 1.0 and degrades the hop; one lost echo in five
  // troubled ticks is a rise of 0.2 with one loss, under both loss rules. The dropped sessions
  // mark their ticks by note alone while the harbor answers in 30 ms, and two are needed for the
  // router to reach two losses. The high_rtt events mark the 120 ms ticks, which stay under the
  // 150 ms mark on their own.
  const LocateCase cases[] = {
      {"router's RTT rises with the harbor's: own network",
       PathSamples({calm, Ticks(5, 320, 290, 300)}), {}, ExamplePath(), client,
       kWhereOwnNetwork, kOwn, {D, C, C}},
      {"router clean, provider's edge rises: provider",
       PathSamples({calm, Ticks(5, 320, 3, 300)}), {}, ExamplePath(), client,
       kWhereProvider, kProvider, {C, D, C}},
      {"both clean, only the harbor rises: beyond the provider",
       PathSamples({calm, Ticks(5, 320, 3, 12)}), {}, ExamplePath(), client,
       kWhereBeyond, kBeyond, {C, C, D}},
      {"everything lost at the router: own network by loss",
       PathSamples({calm, Ticks(5, -1, -1, -1)}), {}, ExamplePath(), client,
       kWhereOwnNetwork, kOwn, {D, C, C}},
      {"router answers, provider's edge and harbor lost: provider by loss",
       PathSamples({calm, Ticks(5, -1, 2, -1)}), {}, ExamplePath(), client,
       kWhereProvider, kProvider, {C, D, C}},
      {"only the harbor's probes fail: beyond the provider",
       PathSamples({calm, Ticks(5, -1, 2, 10)}), {}, ExamplePath(), client,
       kWhereBeyond, kBeyond, {C, C, D}},
      {"router jitters 23 ms against the harbor's 370: clean",
       PathSamples({calm, Ticks(5, 400, 25, 12)}), {}, ExamplePath(), client,
       kWhereBeyond, kBeyond, {C, C, D}},
      {"router rises 40 ms with a harbor rising 60: own network",
       PathSamples({Ticks(10, 100, 2, 10), Ticks(5, 160, 42, 50)}), {}, ExamplePath(), client,
       kWhereOwnNetwork, kOwn, {D, C, C}},
      {"one lost router echo in five troubled ticks is noise",
       PathSamples({calm, Ticks(4, 320, 3, 12), Ticks(1, 320, -1, 12)}), {}, ExamplePath(), client,
       kWhereBeyond, kBeyond, {C, C, D}},
      {"both links congested: own network, the provider's segment adds its own",
       PathSamples({calm, Ticks(5, 480, 200, 450)}), {}, ExamplePath(), client,
       kWhereOwnNetwork, kOwn, {D, D, C}},
      {"router not found, provider's edge rises: cannot tell",
       PathSamples({Ticks(10, 30, -1, 10), Ticks(5, 320, -1, 300)}), {}, NoRouter(), client,
       kWhereUnknown, kNotKnown + "the router was not found on the path", {U, U, C}},
      {"router never answered, provider clean: beyond the provider all the same",
       PathSamples({Ticks(10, 30, -1, 10), Ticks(5, 320, -1, 12)}), {}, ExamplePath(), client,
       kWhereBeyond, kBeyond, {U, C, D}},
      {"router never answered, provider's edge rises: cannot tell",
       PathSamples({Ticks(10, 30, -1, 10), Ticks(5, 320, -1, 300)}), {}, ExamplePath(), client,
       kWhereUnknown, kNotKnown + "the router did not answer the path probes", {U, U, C}},
      {"router clean, provider's edge never answered: cannot tell",
       PathSamples({Ticks(10, 30, 2, -1), Ticks(5, 320, 3, -1)}), {}, ExamplePath(), client,
       kWhereUnknown, kNotKnown + "the provider's edge did not answer the path probes", {C, U, U}},
      {"path probes not permitted: the reason, no guess",
       PathSamples({Ticks(10, 30, -1, -1), Ticks(5, 320, -1, -1)}), {},
       PathMap{"", "", "198.18.3.10", "ICMP echo is not permitted on this system"}, client,
       kWhereUnknown, kNotKnown + "ICMP echo is not permitted on this system", {U, U, U}},
      {"a router's echo that arrives after the hop search only counts from then",
       PathSamples({Ticks(5, -1, -1, -1), calm, Ticks(5, 320, 3, 300)}), {}, ExamplePath(), client,
       kWhereProvider, kProvider, {C, D, C}},
      {"the runner's high_rtt event marks its tick troubled",
       PathSamples({calm, Ticks(5, 120, 95, 100)}),
       {Event{At(20), kHighRTT, "probe RTT 120 ms", 120}, Event{At(22), kHighRTT, "", 120},
        Event{At(24), kHighRTT, "", 120}, Event{At(26), kHighRTT, "", 120}, Event{At(28), kHighRTT, "", 120}},
       ExamplePath(), client, kWhereOwnNetwork, kOwn, {D, C, C}},
      {"router lost at two dropped sessions, harbor fine: own network",
       PathSamples({calm, Ticks(1, 30, -1, -1, "session dropped"), calm, Ticks(1, 30, -1, -1, "session dropped")}),
       {}, ExamplePath(), client, kWhereOwnNetwork, kOwn, {D, C, C}},
      {"a dropped session where nothing stood out",
       PathSamples({calm, Ticks(1, 30, 2, 10, "session dropped")}), {}, ExamplePath(), client,
       kWhereUnknown, kNotKnown + "no hop's probes, nor the harbor's, stood out from the calm ticks", {C, C, C}},
      {"every tick slow: no calm tick to compare with",
       PathSamples({Ticks(10, 600, 2, 10)}), {}, ExamplePath(), client,
       kWhereUnknown,
       kNotKnown + "the harbor's probe was slow or failed in every tick, with no calm tick to compare with",
       {U, U, U}},
      {"client path without a slow or failed tick",
       PathSamples({calm}), {}, ExamplePath(), client,
       kWhereUnknown, kNotKnown + "no probe tick was slow or failed", {C, C, C}},
      {"stable run: a clean strip and no place",
       PathSamples({calm}), {}, ExamplePath(), kLikelyStable, "", "", {C, C, C}},
      {"server-side verdict: the strip says what it saw, no place",
       PathSamples({calm, Ticks(5, 320, 3, 300)}), {}, ExamplePath(), kLikelyServerSide, "", "", {C, D, C}},
  };
  // A degraded hop right behind an unknown one makes its segment unknown, and when the hop in
  // front of the first degraded one is unknown the text gives that hop's reason: the path map's
  // reason first, then not found, then did not answer. An unanswered router does not block the
  // place when the provider's edge is clean.
  for (const LocateCase& c : cases) {
    SCOPED_TRACE(c.name);
    // In the late-echo case the first five ticks are troubled by failed harbor probes but come
    // before any answer, so no hop counts them and the router shows no loss.
    PathFinding f = LocateOnPath(SampleList(c.samples), EventList(c.events), c.path, c.likely);
    // Each case's path map names at least one hop, which alone makes the run measured.
    EXPECT_TRUE(f.Measured);
    EXPECT_EQ(f.Where, c.where);
    EXPECT_EQ(f.Text, c.text);
    for (int k = 0; k < kSegCount; k++) {
      // Compared by name so a failing check prints the state words.
      EXPECT_EQ(HopStateName(f.Segments[k]), HopStateName(c.segments[k])) << "segment " << k;
    }
  }
}

// With an empty path map and every hop RTT -1, LocateOnPath returns before filling anything, even
// for a client_path verdict.
TEST(LocateOnPath, NoPathDataSaysNothing) {
  // A run from before the path probes, or where they never ran: no hop,
  // no reason, no hop RTT. The reports then leave the path out.
  auto samples = PathSamples({Ticks(10, 30, -1, -1), Ticks(5, 320, -1, -1)});
  PathFinding f = LocateOnPath(SampleList(samples), EventList(), PathMap{}, kLikelyClientPath);
  EXPECT_FALSE(f.Measured);
  EXPECT_EQ(f.Where, "");
  EXPECT_EQ(f.Text, "");
  EXPECT_EQ(f.Router.Addr, "");
  // A single hop RTT counts as path data, even without an address.
  samples[3].RouterRTTMs = 2;
  EXPECT_TRUE(LocateOnPath(SampleList(samples), EventList(), PathMap{}, kLikelyClientPath).Measured);
}

TEST(LocateOnPath, HopReadings) {
  // Only the failed last tick is troubled, as 40 ms stays under the 150 ms mark; readings are
  // filled under a stable verdict too. The router's ten answers, nine 2s and one 4, have middle
  // two both 2.
  auto samples = PathSamples({Ticks(9, 30, 2, 10), Ticks(1, 40, 4, 14), Ticks(1, -1, -1, -1)});
  PathFinding f = LocateOnPath(SampleList(samples), EventList(), ExamplePath(), kLikelyStable);
  EXPECT_EQ(f.Router.Addr, "198.18.1.1");
  EXPECT_EQ(f.Provider.Addr, "198.18.2.1");
  EXPECT_EQ(f.Harbor.Addr, "198.18.3.10");
  // Medians of the answered probes; the failed tick is left out.
  EXPECT_DOUBLE_EQ(f.Router.MedianRTTMs, 2);
  EXPECT_DOUBLE_EQ(f.Provider.MedianRTTMs, 10);
  EXPECT_DOUBLE_EQ(f.Harbor.MedianRTTMs, 30);
  // The troubled tick (the failed harbor probe) had no hop answer.
  EXPECT_EQ(f.Router.TroubledRTTMs, -1);
  // The last three ticks reach 200 ms or more and are troubled; router answers 150, 150, 170 give
  // 150.
  samples = PathSamples({Ticks(9, 30, 2, 10), Ticks(2, 200, 150, 160), Ticks(1, 220, 170, 180)});
  f = LocateOnPath(SampleList(samples), EventList(), ExamplePath(), kLikelyStable);
  EXPECT_DOUBLE_EQ(f.Router.TroubledRTTMs, 150);
  EXPECT_DOUBLE_EQ(f.Provider.TroubledRTTMs, 160);
  EXPECT_DOUBLE_EQ(f.Harbor.TroubledRTTMs, 200);
  // Even counts take the mean of the middle two.
  samples = PathSamples({Ticks(1, 30, 2, 10), Ticks(1, 50, 6, 20)});
  f = LocateOnPath(SampleList(samples), EventList(), ExamplePath(), kLikelyStable);
  EXPECT_DOUBLE_EQ(f.Router.MedianRTTMs, 4);
  EXPECT_DOUBLE_EQ(f.Harbor.MedianRTTMs, 40);
  // A hop that never answered has no median.
  samples = PathSamples({Ticks(3, 30, -1, 10)});
  f = LocateOnPath(SampleList(samples), EventList(), ExamplePath(), kLikelyStable);
  EXPECT_EQ(f.Router.MedianRTTMs, -1);
  EXPECT_EQ(HopStateName(f.Router.State), "unknown");
  EXPECT_EQ(f.Unavailable, "");
}

// A path map adds the place but leaves code, summary and details as they were; without one Path is
// not measured.
TEST(LocateOnPath, AnalyzeWithPathKeepsTheVerdict) {
  auto run = pv::testing::ExampleRun("provider");
  SampleList samples(run.samples);
  EventList events(run.events);
  Verdict plain = Analyze(samples, events);
  Verdict located = Analyze(samples, events, ExamplePath());
  EXPECT_EQ(located.Likely, kLikelyClientPath);
  EXPECT_EQ(located.Likely, plain.Likely);
  EXPECT_EQ(located.Summary, plain.Summary);
  EXPECT_EQ(located.Details, plain.Details);
  EXPECT_EQ(located.Path.Where, kWhereProvider);
  EXPECT_FALSE(plain.Path.Measured);
  EXPECT_EQ(plain.Path.Text, "");
}

// Each example run lands where its name says; the clean one is stable and names no place.
TEST(LocateOnPath, ExampleRunsLandWhereTheyShould) {
  struct {
    const char* run;
    const char* likely;
    const char* where;
  } cases[] = {
      {"own_network", kLikelyClientPath, kWhereOwnNetwork},
      {"provider", kLikelyClientPath, kWhereProvider},
      {"beyond_provider", kLikelyClientPath, kWhereBeyond},
      {"clean", kLikelyStable, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run);
    auto run = pv::testing::ExampleRun(c.run);
    Verdict v = Analyze(SampleList(run.samples), EventList(run.events), ExamplePath());
    EXPECT_EQ(v.Likely, c.likely);
    EXPECT_EQ(v.Path.Where, c.where);
  }
}

// The overall verdict names the place when every client_path stream names
// the same one.
TEST(AnalyzeMulti, PlaceWhenStreamsAgree) {
  // Sets only the verdict code, a summary and the stream's place.
  auto bundle = [](const char* likely, const char* where, const std::string& text) {
    StreamBundle b;
    b.Meta.Endpoint = "192.0.2.1:8000";
    b.Meta.Process = "butt";
    b.Verdict.Likely = likely;
    b.Verdict.Summary = "s";
    b.Verdict.Path.Where = where;
    b.Verdict.Path.Text = text;
    return b;
  };
  // A place is named only when the client_path streams all name the same one; an unknown or empty
  // place breaks that, a stream with another verdict is left out, and two stable streams name
  // none.
  struct {
    const char* name;
    std::vector<StreamBundle> bundles;
    std::string text;
  } cases[] = {
      {"two agree",
       {bundle(kLikelyClientPath, kWhereProvider, kProvider), bundle(kLikelyClientPath, kWhereProvider, kProvider)},
       kProvider},
      {"they disagree",
       {bundle(kLikelyClientPath, kWhereProvider, kProvider), bundle(kLikelyClientPath, kWhereBeyond, kBeyond)},
       ""},
      {"one cannot tell",
       {bundle(kLikelyClientPath, kWhereOwnNetwork, kOwn),
        bundle(kLikelyClientPath, kWhereUnknown, kNotKnown + "x")},
       ""},
      {"one without path data",
       {bundle(kLikelyClientPath, kWhereOwnNetwork, kOwn), bundle(kLikelyClientPath, "", "")},
       ""},
      {"the other stream is not a path stream",
       {bundle(kLikelyClientPath, kWhereBeyond, kBeyond), bundle(kLikelyMixed, "", "")},
       kBeyond},
      {"overall not client_path", {bundle(kLikelyStable, "", ""), bundle(kLikelyStable, "", "")}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Verdict v = AnalyzeMulti(c.bundles);
    EXPECT_EQ(v.Path.Text, c.text);
    EXPECT_FALSE(v.Path.Measured);  // no strip of its own: each stream has its hops
  }
}

}  // namespace
}  // namespace pv
