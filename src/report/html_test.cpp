/*
 * Checks the HTML report pages. Whole pages are compared with committed golden fixtures; other
 * tests check the path strip's segment states, the escaping of hostile recorded texts, edge cases
 * of the single-stream page, and the text forms FmtDur, FmtRTT, FmtFixed, FmtTime and LiveStr.
 * Helpers build a short run with a drop and a reconnect, count substrings, and read the strip's
 * segment classes out of a page. PageTest pins the zone to UTC and gives each test its own
 * TempDir, where pages are written, read back, then searched or handed to ExpectGolden.
 */
#include "report/html.h"

#include <gtest/gtest.h>

#include <fstream>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/text.h"
#include "report/page_parts.h"
#include "report/path_test_support.h"
#include "testing/fixed_time.h"
#include "testing/temp_dir.h"
#include "report/text_forms.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using pv::testing::At;
using pv::testing::ReadFile;
using pv::testing::TempDir;

// The fixtures are looked up under PV_SOURCE_DIR, not relative to the directory the test runs in.
const fs::path kGolden = fs::path(PV_SOURCE_DIR) / "tests/fixtures/report";

// Compares a written page with its committed fixture. With
// PV_UPDATE_GOLDEN=1 in the environment the fixture is rewritten instead.
void ExpectGolden(const fs::path& written, const char* name) {
  std::string got = ReadFile(written);
  // In update mode the fixture is first written from the page, so the comparison below then passes
  // by construction.
  if (const char* u = std::getenv("PV_UPDATE_GOLDEN"); u && std::string(u) == "1") {
    fs::create_directories(kGolden);
    std::ofstream(kGolden / name, std::ios::binary) << got;
  }
  // Without a fixture the test stops here and names it.
  ASSERT_TRUE(fs::exists(kGolden / name)) << name;
  EXPECT_EQ(got, ReadFile(kGolden / name)) << "page differs from " << name;
}

Sample MakeSample(int sec, bool tcp, double rtt, std::optional<bool> live, int64_t cycle, const char* note = "") {
  Sample s;
  s.Time = At(sec);
  s.TCPConnected = tcp;
  s.ProbeOK = rtt >= 0;
  s.ProbeRTTMs = rtt;
  s.JitterMs = rtt >= 0 ? 3.6 : -1;
  s.LossWindowPct = rtt >= 0 ? 0 : 33.4;
  s.LiveIsLive = live;
  s.Cycle = cycle;
  s.Note = note;
  return s;
}

// Four samples two seconds apart: two good probes in cycle 1, the second slow at 180.5 ms; a drop
// at 4 s with TCP down and no live reading; and a reconnect in cycle 2 that is not live.
std::vector<Sample> DropSamples() {
  return {MakeSample(0, true, 42.4, true, 1), MakeSample(2, true, 180.5, true, 1), MakeSample(4, false, -1, std::nullopt, 1, "session dropped"),
          MakeSample(6, true, 39.5, false, 2)};
}
std::vector<Event> DropEvents() {
  // One event per sample time. The high_rtt message shows 181 while its value keeps 180.5.
  return {Event{At(0), "connected", "encoder connection established", 0},
          Event{At(2), "high_rtt", "probe RTT 181 ms", 180.5},
          Event{At(4), "disconnected", "session dropped", 180.5},
          Event{At(6), "reconnected", "cycle 2", 0}};
}

// How often needle occurs in text.
size_t CountOf(const std::string& text, std::string_view needle) {
  size_t n = 0;
  // The search restarts one byte after each hit, so overlapping hits count: "aa" occurs twice in
  // "aaa".
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
  return n;
}

// The states of a page's path segments, from the PC outwards.
std::string SegmentStates(const std::string& html) {
  constexpr std::string_view kSeg = "<div class=\"seg ";
  std::string seen;
  // For each segment div, in page order, takes the class text after "seg " up to the closing
  // quote. A three-segment strip thus reads like "degraded clean clean".
  for (size_t at = html.find(kSeg); at != std::string::npos; at = html.find(kSeg, at + 1)) {
    size_t from = at + kSeg.size();
    seen += (seen.empty() ? "" : " ") + html.substr(from, html.find('"', from) - from);
  }
  return seen;
}

class PageTest : public ::testing::Test {
 protected:
  void SetUp() override { pv::testing::UseUTC(); }
  TempDir dir;
};

TEST_F(PageTest, SingleStreamGolden) {
  Meta meta;
  meta.GeneratedAt = At(10);
  meta.Process = "butt";
  meta.PID = 4711;
  meta.Endpoint = "radio.example.org:8005";
  meta.RemoteIP = "192.0.2.10";
  meta.NPURL = "https://radio.example.org";
  meta.Duration = std::chrono::milliseconds(8500);
  SampleList samples(DropSamples());
  EventList events(DropEvents());
  ASSERT_TRUE(WriteHTML(dir.File("p.html"), samples, events, meta, Analyze(samples, events)));
  ExpectGolden(dir.File("p.html"), "single-stream.html");
}

TEST_F(PageTest, MultiStreamGolden) {
  StreamBundle a;
  // Meta is filled positionally: generated time, process, PID, endpoint, remote IP, NPURL,
  // duration, in the order SingleStreamGolden names them.
  a.Meta = Meta{At(10), "butt", 4711, "radio.example.org:8005", "192.0.2.10", "", std::chrono::seconds(3605)};
  a.Samples = SampleList(DropSamples());
  a.Events = EventList(DropEvents());
  a.Verdict = Analyze(a.Samples, a.Events);
  StreamBundle b;
  b.Meta = Meta{At(10), "ffmpeg", 912, "192.0.2.20:8000", "192.0.2.20", "", std::chrono::seconds(45)};
  // The second stream has no events and no live readings, so it sits beside the stream that has a
  // drop.
  b.Samples = SampleList({MakeSample(1, true, 20, std::nullopt, 1), MakeSample(3, true, 22, std::nullopt, 1)});
  b.Verdict = Analyze(b.Samples, b.Events);
  std::vector<StreamBundle> bundles = {a, b};
  ASSERT_TRUE(WriteMultiHTML(dir.File("m.html"), At(12), std::chrono::seconds(3606), bundles, AnalyzeMulti(bundles)));
  ExpectGolden(dir.File("m.html"), "multi-stream.html");
}

// The path strip in its four states: trouble in the presenter's own
// network, in the provider's, beyond it, and a clean run. These pages are
// also what the browser tests render.
TEST_F(PageTest, PathStripGolden) {
  struct {
    const char* run;
    const char* golden;
    const char* segments;  // the strip's segments from the PC outwards
  } cases[] = {
      {"own_network", "path-own-network.html", "degraded clean clean"},
      {"provider", "path-provider.html", "clean degraded clean"},
      {"beyond_provider", "path-beyond.html", "clean clean degraded"},
      {"clean", "path-clean.html", "clean clean clean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run);
    // Every case is analysed against the same example path, so only the place of the trouble
    // differs between cases.
    auto run = pv::testing::ExampleRun(c.run);
    Meta meta{At(60), "butt", 4711, "radio.example.org:8005", "198.18.3.10", "", std::chrono::seconds(56)};
    SampleList samples(run.samples);
    EventList events(run.events);
    Verdict v = Analyze(samples, events, pv::testing::ExamplePath());
    ASSERT_TRUE(WriteHTML(dir.File(c.golden), samples, events, meta, v));
    // The segment states are checked before the golden comparison, so a wrong strip fails with a
    // short message even while the fixtures are being rewritten.
    EXPECT_EQ(SegmentStates(ReadFile(std::filesystem::path(dir.Path()) / c.golden)), c.segments);
    ExpectGolden(std::filesystem::path(dir.Path()) / c.golden, c.golden);
  }
}

// Two streams whose trouble sits in the same place: the overall verdict
// says so, and each stream card has its strip.
TEST_F(PageTest, MultiStreamPathGolden) {
  std::vector<StreamBundle> bundles;
  for (const char* endpoint : {"radio.example.org:8005", "198.18.3.11:8000"}) {
    // Both streams replay the same beyond-provider run and differ only in endpoint, so
    // AnalyzeMulti must find one common place.
    auto run = pv::testing::ExampleRun("beyond_provider");
    StreamBundle b;
    b.Meta = Meta{At(60), "butt", 4711, endpoint, "198.18.3.10", "", std::chrono::seconds(56)};
    b.Samples = SampleList(run.samples);
    b.Events = EventList(run.events);
    b.Path = pv::testing::ExamplePath();
    b.Verdict = Analyze(b.Samples, b.Events, b.Path);
    bundles.push_back(b);
  }
  Verdict overall = AnalyzeMulti(bundles);
  ASSERT_EQ(overall.Path.Text, "beyond the provider");
  ASSERT_TRUE(WriteMultiHTML(dir.File("m.html"), At(62), std::chrono::seconds(58), bundles, overall));
  std::string html = ReadFile(std::filesystem::path(dir.Path()) / "m.html");
  EXPECT_EQ(CountOf(html, "Where on the path: "), 3u);  // the overall verdict and each stream
  EXPECT_EQ(CountOf(html, "<div class=\"path\">"), 2u);  // each stream; the overall card has no hops of its own
  ExpectGolden(std::filesystem::path(dir.Path()) / "m.html", "multi-stream-path.html");
}

TEST_F(PageTest, PathProbesUnavailable) {
  auto run = pv::testing::ExampleRun("provider");
  // No hop was measured: every hop RTT is -1, and the PathMap has two empty strings, the remote
  // address and a reason.
  for (Sample& s : run.samples) s.RouterRTTMs = s.ProviderRTTMs = -1;
  SampleList samples(run.samples);
  EventList events(run.events);
  Meta meta{At(60), "butt", 4711, "radio.example.org:8005", "198.18.3.10", "", std::chrono::seconds(56)};
  PathMap path{"", "", "198.18.3.10", "ICMP echo is not permitted on this system"};
  ASSERT_TRUE(WriteHTML(dir.File("u.html"), samples, events, meta, Analyze(samples, events, path)));
  std::string html = ReadFile(std::filesystem::path(dir.Path()) / "u.html");
  const std::string reason = "ICMP echo is not permitted on this system";
  // The reason appears exactly once in the verdict line and once in the muted note, and no segment
  // may be marked clean or degraded.
  EXPECT_EQ(CountOf(html, "Where on the path: <strong>not known \xE2\x80\x94 " + reason + "</strong>"), 1u);
  EXPECT_EQ(CountOf(html, "<p class=\"muted\">Path probes: " + reason + "</p>"), 1u);
  EXPECT_NE(html.find("<div class=\"ha\">not probed</div>"), std::string::npos);
  EXPECT_EQ(html.find("seg degraded"), std::string::npos);
  EXPECT_EQ(html.find("seg clean"), std::string::npos);
}

TEST_F(PageTest, MultiStreamNoneGolden) {
  ASSERT_TRUE(WriteMultiHTML(dir.File("n.html"), At(12), std::chrono::seconds(0), {}, AnalyzeMulti({})));
  ExpectGolden(dir.File("n.html"), "multi-stream-none.html");
}

TEST_F(PageTest, SingleStreamEdgeCases) {
  Meta meta;
  meta.GeneratedAt = At(0);
  // A verdict whose code the page does not know, shared by every case below.
  Verdict v{"Something odd.", "not_a_code", {}};
  std::vector<Event> zeroRTT = {Event{At(0), "tx_stall", "no bytes", 0}};
  // In the second case the failed probe's RTT and jitter print as the no-value mark, its 33.4
  // percent loss prints as 33, and an event RTT of 0 still prints as "0 ms".
  struct {
    const char* name;
    std::vector<Sample> samples;
    std::vector<Event> events;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"no events, no samples",
       {},
       {},
       {"<p class=\"muted\">No notable events.</p>", "Sample timeline (last 0)", "<th>Live</th>", "<ul>\n</ul>"},
       {"<th>Message</th>", "Now Playing"}},
      {"zero event RTT, failed probe, no live reading",
       {MakeSample(0, false, -1, std::nullopt, 0)},
       zeroRTT,
       {"<td>0 ms</td>", "<td>down</td><td>fail</td><td>\xE2\x80\x94</td>", "<td>33</td><td>\xE2\x80\x94</td>"},
       {"No notable events."}},
      {"unknown code keeps its own text and the accent class",
       {},
       {},
       {"<div class=\"card verdict not_a_code\">", "Verdict \xE2\x80\x94 not_a_code</div>"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteHTML(dir.File("e.html"), SampleList(c.samples), EventList(c.events), meta, v));
    std::string html = ReadFile(dir.File("e.html"));
    for (const auto& s : c.present) EXPECT_NE(html.find(s), std::string::npos) << s;
    for (const auto& s : c.absent) EXPECT_EQ(html.find(s), std::string::npos) << s;
  }
}

// Recorded texts must never add markup: each hostile text lands in every
// place a recorded text can appear, and the page may hold it only escaped.
TEST_F(PageTest, HostileTextsAreEscaped) {
  using namespace std::string_literals;
  struct {
    // raw is a std::string and the NUL case uses the s suffix, so the zero byte is kept rather
    // than ending the literal.
    std::string raw;
    const char* escaped;
  } cases[] = {
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"</style><b>x</b>", "&lt;/style&gt;&lt;b&gt;x&lt;/b&gt;"},
      {"Tom & Jerry's \"show\"", "Tom &amp; Jerry&#39;s &#34;show&#34;"},
      {"a\" onmouseover=\"x", "a&#34; onmouseover=&#34;x"},
      {"bad\xFF\xFEutf8<", "bad\xEF\xBF\xBD\xEF\xBF\xBDutf8&lt;"},
      {"nul\0byte"s, "nul\xEF\xBF\xBD" "byte"},
      {"esc\x1b]0;x\x07\x1b[2J\r\n\xC2\x9B\xE2\x80\xAE" "end",
       "esc\xEF\xBF\xBD]0;x\xEF\xBF\xBD\xEF\xBF\xBD[2J\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "end"},
  };
  for (const auto& c : cases) {
    const std::string& raw = c.raw;
    SCOPED_TRACE(c.escaped);
    // The one text fills every recorded field (note, streamer, event, meta, verdict texts, path
    // text, router address) and is written to both pages.
    Sample s = MakeSample(0, true, 20, true, 1, "");
    s.Note = raw;
    s.LiveStreamer = raw;
    Event e{At(0), raw, raw, 1};
    Meta meta{At(0), raw, 1, raw, raw, raw, std::chrono::seconds(1)};
    Verdict v{raw, raw, {raw, raw}};
    v.Path.Measured = true;
    v.Path.Text = raw;
    v.Path.Unavailable = raw;
    v.Path.Router.Addr = raw;
    StreamBundle b{meta, SampleList({s}), EventList({e}), PathMap{}, v};
    ASSERT_TRUE(WriteHTML(dir.File("s.html"), SampleList({s}), EventList({e}), meta, v));
    ASSERT_TRUE(WriteMultiHTML(dir.File("m.html"), At(0), std::chrono::seconds(1), {b, b}, v));
    for (const char* page : {"s.html", "m.html"}) {
      std::string html = ReadFile(dir.File(page));
      EXPECT_EQ(html.find(raw), std::string::npos) << page << " holds the raw text";
      EXPECT_NE(html.find(c.escaped), std::string::npos) << page;
      EXPECT_EQ(html.find("<script"), std::string::npos) << page;
      // find equals rfind only when the end tag occurs at most once, so an injected one would add
      // a second.
      EXPECT_EQ(html.find("</style>"), html.rfind("</style>")) << page;  // only the sheet's own end tag
      EXPECT_TRUE(IsValidUtf8(html)) << page;
      EXPECT_EQ(html.find('\x1b'), std::string::npos) << page;
    }
  }
}

TEST(PageText, Forms) {
  pv::testing::UseUTC();
  using std::chrono::milliseconds;
  struct {
    Duration d;
    const char* text;
  } durs[] = {{Duration(0), "0s"},
              {milliseconds(499), "0s"},
              {milliseconds(500), "1s"},
              {milliseconds(-500), "-1s"},
              {milliseconds(-499), "0s"},
              {milliseconds(44500), "45s"},
              {std::chrono::seconds(240), "4m0s"},
              {std::chrono::seconds(3605), "1h0m5s"},
              {milliseconds(3599500), "1h0m0s"}};
  // Durations round to whole seconds, halves away from zero: 499 ms gives 0s, 500 ms gives 1s,
  // -500 ms gives -1s. 3599.5 s rounds to 3600 s and prints as 1h0m0s, keeping its zero units.
  for (const auto& c : durs) EXPECT_EQ(FmtDur(c.d), c.text) << c.d.count();
  struct {
    double ms;
    const char* text;
  } rtts[] = {{-1, "\xE2\x80\x94"}, {-0.001, "\xE2\x80\x94"}, {0, "0"}, {0.5, "0"}, {1.5, "2"}, {149.6, "150"}};
  // RTTs print as whole milliseconds with halves to even (0.5 gives 0, 1.5 gives 2). Any negative
  // value, however small, prints as the no-value mark.
  for (const auto& c : rtts) EXPECT_EQ(FmtRTT(c.ms), c.text) << c.ms;
  EXPECT_EQ(FmtTime(At(0)), "2025-03-01 14:25:30");
  Sample s;
  EXPECT_EQ(LiveStr(s), "\xE2\x80\x94");
  s.LiveIsLive = true;
  EXPECT_EQ(LiveStr(s), "yes");
  s.LiveIsLive = false;
  EXPECT_EQ(LiveStr(s), "no");
}

}  // namespace
}  // namespace pv

namespace pv {
namespace {

// The fixed forms must equal printf's correctly rounded ones, including
// halves (to even on the exact binary value) and negative zero.
TEST(PageText, FixedMatchesPrintf) {
  // -0.0 keeps its sign as printf prints it, and -0.04 at one decimal prints as -0.0. 0.15 and
  // 0.35 are not exact in binary, so their rounding follows the stored value.
  std::vector<double> values = {0, -0.0, 0.05, 0.15, 0.25, 0.35, 0.45, 1.25, 2.5, 3.5, -0.04, -0.5, -1, -1.25,
                                23.46, 149.95, 149.949999, 999999999.95, 1e12 + 0.5, 4.999999, 1e-9, 33.333333};
  // Adds 20000 values with assorted fractions, so that many rounding positions are met.
  for (int i = 0; i < 20000; i++) values.push_back(i / 100.0 + i / 7.0);  // many fractions
  for (double v : values) {
    for (int prec : {0, 1}) {
      char want[512];
      std::snprintf(want, sizeof want, "%.*f", prec, v);
      ASSERT_EQ(FmtFixed(v, prec), want) << v << " prec " << prec;
    }
  }
  // NaN and the infinities are not compared with printf; FmtFixed prints them as NaN, +Inf and
  // -Inf.
  EXPECT_EQ(FmtFixed(std::nan(""), 1), "NaN");
  EXPECT_EQ(FmtFixed(HUGE_VAL, 0), "+Inf");
  EXPECT_EQ(FmtFixed(-HUGE_VAL, 0), "-Inf");
}

}  // namespace
}  // namespace pv
