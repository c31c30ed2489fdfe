#include "report/chart.h"

#include <gtest/gtest.h>

#include <fstream>
#include <cmath>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>

#include "base/text.h"
#include "report/html.h"
#include "testing/fixed_time.h"
#include "testing/temp_dir.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using pv::testing::At;
using pv::testing::ReadFile;

const fs::path kGolden = fs::path(PV_SOURCE_DIR) / "tests/fixtures/report";

// Compares text with a committed fixture; PV_UPDATE_GOLDEN=1 rewrites it.
void ExpectGolden(const std::string& got, const fs::path& name) {
  if (const char* u = std::getenv("PV_UPDATE_GOLDEN"); u && std::string(u) == "1") {
    fs::create_directories((kGolden / name).parent_path());
    std::ofstream(kGolden / name, std::ios::binary) << got;
  }
  ASSERT_TRUE(fs::exists(kGolden / name)) << name;
  EXPECT_EQ(got, ReadFile(kGolden / name)) << "chart differs from " << name;
}

// The chart's plot geometry as the reader of a chart sees it.
constexpr int kLeft = 52, kColumns = 896, kTop = 38, kBottom = 178;

Sample MakeSample(int sec, bool tcp, double rtt, int64_t cycle = 1, std::optional<bool> live = std::nullopt) {
  Sample s;
  s.Time = At(sec);
  s.TCPConnected = tcp;
  s.ProbeOK = rtt >= 0;
  s.ProbeRTTMs = rtt;
  s.ConnectRTTMs = rtt;
  s.LiveIsLive = live;
  s.Cycle = cycle;
  return s;
}

// The parts of a drawn chart, read back from its SVG text.
struct Drawn {
  std::vector<std::pair<int, int>> line;  // RTT line points in order
  std::vector<bool> moveTo;               // the point starts a new piece
  std::set<int> failX;                    // failed-probe ticks
  std::vector<std::pair<int, int>> down;  // outage spans [x, x + width)
  std::vector<std::pair<int, int>> notLive;
  std::vector<int> reconnectX;
  std::vector<std::string> reconnectLabels;
  std::map<std::string, std::set<int>> markers;  // event kind -> marker x
  std::vector<std::string> timeLabels;
};

// The d attribute of the path of class cls (found without a regex: the
// standard library's regex recurses once per character of a long match).
std::string Attr(const std::string& svg, const std::string& cls) {
  std::string head = "<path class=\"" + cls + "\" d=\"";
  auto at = svg.find(head);
  if (at == std::string::npos) return "";
  at += head.size();
  return svg.substr(at, svg.find('"', at) - at);
}

std::vector<std::pair<int, int>> Rects(const std::string& svg, const std::string& cls) {
  std::vector<std::pair<int, int>> out;
  auto start = svg.find("<g class=\"" + cls + "\"");
  if (start == std::string::npos) return out;
  auto end = svg.find("</g>", start);
  std::string part = svg.substr(start, end - start);
  std::regex re("<rect x=\"(-?\\d+)\" y=\"\\d+\" width=\"(\\d+)\"");
  for (std::sregex_iterator it(part.begin(), part.end(), re), e; it != e; ++it) {
    int x = std::stoi((*it)[1]);
    out.emplace_back(x, x + std::stoi((*it)[2]));
  }
  return out;
}

Drawn Read(const std::string& svg) {
  Drawn d;
  std::string line = Attr(svg, "rtt");
  std::regex pt("([ML])(-?\\d+) (-?\\d+)");
  for (std::sregex_iterator it(line.begin(), line.end(), pt), e; it != e; ++it) {
    d.line.emplace_back(std::stoi((*it)[2]), std::stoi((*it)[3]));
    d.moveTo.push_back((*it)[1] == "M");
  }
  std::string fails = Attr(svg, "fail");
  std::regex tick("M(\\d+) " + std::to_string(kBottom) + "v7");
  for (std::sregex_iterator it(fails.begin(), fails.end(), tick), e; it != e; ++it) d.failX.insert(std::stoi((*it)[1]));
  d.down = Rects(svg, "down");
  d.notLive = Rects(svg, "live-off");
  std::regex rc("<text x=\"(\\d+)\" y=\"10\">(#\\d+)<title>");
  for (std::sregex_iterator it(svg.begin(), svg.end(), rc), e; it != e; ++it) {
    d.reconnectX.push_back(std::stoi((*it)[1]));
    d.reconnectLabels.push_back((*it)[2]);
  }
  // Event markers carry their kind in the tooltip: "HH:MM:SS kind: …".
  std::regex mk("<path d=\"M(\\d+) (\\d+)[^\"]*\"><title>\\d\\d:\\d\\d:\\d\\d (\\w+): ");
  for (std::sregex_iterator it(svg.begin(), svg.end(), mk), e; it != e; ++it) {
    std::string kind = (*it)[3];
    int x = std::stoi((*it)[1]);
    d.markers[kind].insert(kind == "high_rtt" ? x + 4 : kind == "tx_stall" ? x + 3 : x);
  }
  std::regex tl("<text x=\"\\d+\" y=\"207\">([0-9:]+)</text>");
  for (std::sregex_iterator it(svg.begin(), svg.end(), tl), e; it != e; ++it) d.timeLabels.push_back((*it)[1]);
  return d;
}

bool Covered(const std::vector<std::pair<int, int>>& spans, int x) {
  return std::any_of(spans.begin(), spans.end(), [&](auto s) { return s.first <= x && x < s.second; });
}

// The plot column of second `sec` on an axis of `span` seconds.
int XAt(double sec, double span) { return kLeft + static_cast<int>(std::floor(sec / span * (kColumns - 1) + 0.5)); }

std::string Chart(const std::vector<Sample>& samples, const std::vector<Event>& events = {},
                  std::string_view name = "radio.example.org:8005 (butt)") {
  SampleList s(samples);
  EventList e(events);
  std::string out;
  AppendChart(out, s, e, ChartAxisOf(s, e), name);
  return out;
}

class ChartTest : public ::testing::Test {
 protected:
  void SetUp() override { pv::testing::UseUTC(); }
};

// Small hand-made timelines, each compared with its fixture and checked for
// what a reader must see in it.
TEST_F(ChartTest, SmallTimelines) {
  // 60 s, one sample every 2 s.
  auto steady = [](int n, double rtt) {
    std::vector<Sample> v;
    for (int i = 0; i < n; i++) v.push_back(MakeSample(2 * i, true, rtt + i % 3));
    return v;
  };

  std::vector<Sample> outage = steady(31, 40);
  for (int i = 10; i < 15; i++) outage[i].TCPConnected = false;
  outage[10].Note = "session dropped";

  std::vector<Sample> reconnect = steady(31, 40);
  for (int i = 10; i < 13; i++) reconnect[i].TCPConnected = false;
  for (int i = 13; i < 31; i++) reconnect[i].Cycle = 2;
  for (int i = 20; i < 22; i++) reconnect[i].TCPConnected = false;
  for (int i = 22; i < 31; i++) reconnect[i].Cycle = 3;

  // 4000 samples over 4000 s: about 4.5 per column; one spike of 900 ms.
  std::vector<Sample> spike;
  for (int i = 0; i < 4000; i++) spike.push_back(MakeSample(i, true, 30 + (i * 37) % 11));
  spike[2345].ProbeRTTMs = spike[2345].ConnectRTTMs = 900;

  std::vector<Sample> failed = steady(31, 60);
  for (int i : {5, 6, 7, 20, 30}) failed[i] = MakeSample(2 * i, true, -1);

  std::vector<Sample> liveOff = steady(31, 25);
  for (int i = 0; i < 31; i++) liveOff[i].LiveIsLive = i < 8 || i > 17;

  std::vector<Event> marks = {Event{At(10), kHighRTT, "High path RTT: 181 ms", 181},
                              Event{At(11), kHighRTT, "High path RTT: 190 ms", 190},
                              Event{At(30), kPacketLoss, "Probe failures 7% over last 30 samples", 40},
                              Event{At(50), kTxStall, "Outbound bytes not increasing while TCP still ESTABLISHED", 40},
                              Event{At(20), kConnected, "Cycle 1 — tracking", 0}};

  struct Case {
    const char* file;
    std::vector<Sample> samples;
    std::vector<Event> events;
    std::function<void(const Drawn&)> check;
  };
  Case cases[] = {
      {"outage.svg", outage, {},
       [](const Drawn& d) {
         ASSERT_EQ(d.down.size(), 1u);
         EXPECT_EQ(d.down[0], std::make_pair(XAt(20, 60), XAt(30, 60)));  // first down .. next up sample
         EXPECT_TRUE(d.reconnectX.empty());
         EXPECT_EQ(d.line.size(), 31u);  // probes go on during the outage
       }},
      {"reconnection.svg", reconnect, {},
       [](const Drawn& d) {
         ASSERT_EQ(d.down.size(), 2u);
         EXPECT_EQ(d.reconnectLabels, (std::vector<std::string>{"#2", "#3"}));
         EXPECT_EQ(d.reconnectX, (std::vector<int>{XAt(26, 60), XAt(44, 60)}));
       }},
      {"spike-in-column.svg", spike, {},
       [](const Drawn& d) {
         EXPECT_LE(d.line.size(), 2u * kColumns);
         EXPECT_GT(d.line.size(), static_cast<size_t>(kColumns));  // min and max where they differ
         int top = kBottom;
         int topX = 0;
         for (auto [x, y] : d.line) {
           if (y < top) top = y, topX = x;
         }
         // 900 ms on a 0..1000 ms axis.
         EXPECT_EQ(top, kBottom - 126);
         EXPECT_EQ(topX, XAt(2345, 3999));
       }},
      {"failed-probes.svg", failed, {},
       [](const Drawn& d) {
         EXPECT_EQ(d.failX, (std::set<int>{XAt(10, 60), XAt(12, 60), XAt(14, 60), XAt(40, 60), XAt(60, 60)}));
         // A gap at each failure: the line restarts after 5-7 and after 20;
         // the last sample failed, so nothing follows it.
         ASSERT_EQ(d.line.size(), 26u);
         EXPECT_EQ(std::count(d.moveTo.begin(), d.moveTo.end(), true), 3);
         EXPECT_TRUE(d.moveTo[5]);   // sample 8
         EXPECT_TRUE(d.moveTo[17]);  // sample 21
       }},
      {"live-off.svg", liveOff, {},
       [](const Drawn& d) {
         ASSERT_EQ(d.notLive.size(), 1u);
         EXPECT_EQ(d.notLive[0], std::make_pair(XAt(16, 60), XAt(36, 60)));
         EXPECT_TRUE(d.down.empty());
       }},
      {"single-sample.svg", {MakeSample(0, true, 42)}, {},
       [](const Drawn& d) {
         ASSERT_EQ(d.line.size(), 1u);
         EXPECT_EQ(d.line[0].first, XAt(30, 60));  // in the middle of a 60 s axis
         EXPECT_FALSE(d.timeLabels.empty());
       }},
      {"no-samples.svg", {}, {},
       [](const Drawn& d) {
         EXPECT_TRUE(d.line.empty());
         EXPECT_TRUE(d.timeLabels.empty());
       }},
      {"events.svg", steady(31, 30), marks,
       [](const Drawn& d) {
         EXPECT_EQ(d.markers.at("high_rtt"), (std::set<int>{XAt(10, 60), XAt(11, 60)}));
         EXPECT_EQ(d.markers.at("packet_loss"), std::set<int>{XAt(30, 60)});
         EXPECT_EQ(d.markers.at("tx_stall"), std::set<int>{XAt(50, 60)});
         EXPECT_EQ(d.markers.count("connected"), 0u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string svg = Chart(c.samples, c.events);
    ExpectGolden(svg, fs::path("chart") / c.file);
    Drawn d = Read(svg);
    c.check(d);
    EXPECT_NE(svg.find("<path class=\"threshold\""), std::string::npos);
    EXPECT_NE(svg.find(">probe RTT</text>"), std::string::npos);  // the legend
    EXPECT_TRUE(IsValidUtf8(svg));
  }
}

// The y axis always shows the 150 ms threshold, and grows past it for the
// largest RTT.
TEST_F(ChartTest, ThresholdLine) {
  struct {
    double rtt;
    int thresholdY;
  } cases[] = {{20, kBottom - 105}, {180, kBottom - 105}, {260, kBottom - 70}, {1400, kBottom - 14}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rtt);
    std::string svg = Chart({MakeSample(0, true, c.rtt), MakeSample(1, true, 10)});
    EXPECT_NE(svg.find("<path class=\"threshold\" d=\"M52 " + std::to_string(c.thresholdY) + "H948\""),
              std::string::npos)
        << svg;
  }
}

// Clock labels fall on round local times whatever the span.
TEST_F(ChartTest, ClockLabels) {
  struct {
    int span;
    std::vector<std::string> labels;
  } cases[] = {
      {60, {"14:25:30", "14:25:40", "14:25:50", "14:26:00", "14:26:10", "14:26:20", "14:26:30"}},
      {3600, {"14:30", "14:40", "14:50", "15:00", "15:10", "15:20"}},
      {86400, {"15:00", "18:00", "21:00", "00:00", "03:00", "06:00", "09:00", "12:00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.span);
    Drawn d = Read(Chart({MakeSample(0, true, 20), MakeSample(c.span, true, 20)}));
    EXPECT_EQ(d.timeLabels, c.labels);
  }
}

// A day at one sample a second: the line is reduced to the columns, and the
// spike, every failed probe, every outage, every reconnection and every
// event keep their mark.
TEST_F(ChartTest, DayLongTimeline) {
  constexpr int kDay = 86400;
  std::vector<Sample> v;
  v.reserve(kDay);
  int64_t cycle = 1;
  std::vector<int> downStarts = {3000, 20000, 20100, 51000, 86000};  // 20000/20100: two drops in one column
  std::set<int> fails;
  for (int i = 0; i < kDay; i++) {
    bool fail = i % 997 == 13 || i == 40000;
    if (fail) fails.insert(i);
    Sample s = MakeSample(i, true, fail ? -1 : 25 + (i * 7919) % 40);
    bool down = std::any_of(downStarts.begin(), downStarts.end(), [&](int d) { return i >= d && i < d + 3; });
    if (down) s.TCPConnected = false;
    if (!down && i > 0 && !v.back().TCPConnected) cycle++;
    s.Cycle = cycle;
    v.push_back(std::move(s));
  }
  v[61234].ProbeRTTMs = v[61234].ConnectRTTMs = 700;
  std::vector<Event> events;
  for (int i = 0; i < 300; i++) {
    events.push_back(Event{At(i * 287), i % 3 == 0 ? kHighRTT : i % 3 == 1 ? kPacketLoss : kTxStall, "x", 1});
  }

  std::string svg = Chart(v, events);
  Drawn d = Read(svg);
  const double span = kDay - 1;
  EXPECT_LE(d.line.size(), 2u * kColumns);
  int top = kBottom, topX = 0;
  for (auto [x, y] : d.line) {
    if (y < top) top = y, topX = x;
  }
  EXPECT_EQ(top, kBottom - 123);  // 700 ms on a 0..800 ms axis
  EXPECT_EQ(topX, XAt(61234, span));
  for (int f : fails) EXPECT_TRUE(d.failX.count(XAt(f, span))) << "failed probe " << f;
  for (int s : downStarts) EXPECT_TRUE(Covered(d.down, XAt(s, span))) << "outage " << s;
  EXPECT_EQ(d.reconnectX.size(), downStarts.size());  // every drop reconnects
  for (const Event& e : events) {
    double sec = std::chrono::duration<double>(e.Time - At(0)).count();
    EXPECT_TRUE(d.markers[e.Kind].count(XAt(sec, span))) << e.Kind << " at " << sec;
  }
  EXPECT_LE(svg.size(), 300u * 1024) << "bytes of one day's chart";
}

// Recorded texts reach the chart only escaped.
TEST_F(ChartTest, HostileTextsAreEscaped) {
  std::string raw = "</title><script>alert(1)</script>\" onload=\"x";
  std::string svg = Chart({MakeSample(0, true, 20), MakeSample(1, true, 20)}, {Event{At(0), kHighRTT, raw, 200}}, raw);
  EXPECT_EQ(svg.find(raw), std::string::npos);
  EXPECT_EQ(svg.find("<script"), std::string::npos);
  EXPECT_NE(svg.find("&lt;/title&gt;&lt;script&gt;alert(1)&lt;/script&gt;&#34; onload=&#34;x"), std::string::npos);
}

// The multi-stream page shares one time axis: the same time lands in the
// same column in every stream's chart.
TEST_F(ChartTest, SharedAxis) {
  SampleList a({MakeSample(0, true, 20), MakeSample(100, true, 20)});
  SampleList b({MakeSample(300, true, 20), MakeSample(600, true, 20)});
  ChartAxis axis = UnionAxis(ChartAxisOf(a, {}), ChartAxisOf(b, {}));
  std::string ca, cb;
  AppendChart(ca, a, {}, axis, "a");
  AppendChart(cb, b, {}, axis, "b");
  Drawn da = Read(ca), db = Read(cb);
  EXPECT_EQ(da.timeLabels, db.timeLabels);
  ASSERT_EQ(da.line.size(), 2u);
  ASSERT_EQ(db.line.size(), 2u);
  EXPECT_EQ(da.line[0].first, kLeft);
  EXPECT_EQ(db.line[1].first, kLeft + kColumns - 1);
  EXPECT_EQ(da.line[1].first, XAt(100, 600));
  EXPECT_EQ(db.line[0].first, XAt(300, 600));
  // A stream without samples still shows the shared clock.
  std::string none;
  AppendChart(none, {}, {}, axis, "none");
  EXPECT_EQ(Read(none).timeLabels, da.timeLabels);
}

// Eight streams on one multi-stream page, each a different timeline.
TEST_F(ChartTest, EightStreamPageGolden) {
  std::vector<StreamBundle> bundles;
  for (int k = 0; k < 8; k++) {
    StreamBundle b;
    b.Meta = Meta{At(900), k == 3 ? "<b>evil</b>" : "butt", static_cast<uint32_t>(4000 + k),
                  "192.0.2." + std::to_string(10 + k) + ":8005", "192.0.2." + std::to_string(10 + k), "",
                  std::chrono::seconds(600)};
    std::vector<Sample> v;
    int64_t cycle = 1;
    for (int i = k * 20; i < 600 - k * 10; i += 5) {
      bool down = k % 2 == 1 && i >= 200 + k * 10 && i < 240 + k * 10;
      if (!down && !v.empty() && !v.back().TCPConnected) cycle++;
      Sample s = MakeSample(i, !down, (i / 5 + k) % 17 == 0 ? -1 : 20 + k * 15 + (i * 13) % 30, cycle,
                        k == 2 ? std::optional<bool>(i < 300 || i > 400) : std::nullopt);
      v.push_back(s);
    }
    b.Samples = SampleList(v);
    if (k == 5) b.Events = EventList({Event{At(310), kHighRTT, "High path RTT: 160 ms", 160}});
    b.Verdict = Analyze(b.Samples, b.Events);
    bundles.push_back(std::move(b));
  }
  pv::testing::TempDir dir;
  ASSERT_TRUE(WriteMultiHTML(dir.File("m8.html"), At(900), std::chrono::seconds(600), bundles, AnalyzeMulti(bundles)));
  std::string html = ReadFile(dir.File("m8.html"));
  ExpectGolden(html, "multi-stream-8.html");
  // Eight charts, each placed before its stream's tables.
  size_t at = 0;
  for (int k = 0; k < 8; k++) {
    size_t svg = html.find("<svg class=\"chart\"", at);
    ASSERT_NE(svg, std::string::npos) << k;
    size_t table = html.find("<div class=\"label sec\">Events</div>", svg);
    ASSERT_NE(table, std::string::npos);
    EXPECT_LT(html.find("</svg>", svg), table);
    at = table;
  }
  EXPECT_EQ(html.find("<b>evil</b>"), std::string::npos);
}

}  // namespace
}  // namespace pv
