#include "report/chart.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "report/page_parts.h"
#include "report/text_forms.h"

namespace pv {
namespace {

// Geometry in SVG user units (the chart scales to the card's width). The
// plot is one user unit per column, so a 960-unit chart shown about 900 px
// wide draws about one column per pixel.
constexpr int kWidth = 960;
constexpr int kHeight = 238;
constexpr int kLeft = 52;               // plot's left edge, y labels to its left
constexpr int kRight = kWidth - 12;
constexpr int kColumns = kRight - kLeft;  // 896 time columns
constexpr int kReconnectBase = 10;      // baseline of the "#n" cycle labels
constexpr int kHighRow = 13;            // top of the high_rtt marker row
constexpr int kLossRow = 21;            // packet_loss
constexpr int kStallRow = 29;           // tx_stall
constexpr int kTop = 38;                // plot's top edge
constexpr int kBottom = 178;            // plot's bottom edge: the time axis
constexpr int kFailTick = 7;            // length of a failed-probe tick under the axis
constexpr int kLiveBand = 187;          // top of the not-live band
constexpr int kLiveBandH = 6;
constexpr int kTimeBase = 207;          // baseline of the clock labels
constexpr int kLegendBase = 229;

// The page's palette (report style sheet) and the chart's own marker colour.
constexpr std::string_view kMuted = "#8b9aab";
constexpr std::string_view kRule = "#2a3542";
constexpr std::string_view kAccent = "#5b9fd4";  // the RTT line
constexpr std::string_view kBad = "#ff6b6b";     // failed probes, outages, packet_loss
constexpr std::string_view kWarn = "#f5a623";    // threshold, not live, high_rtt
constexpr std::string_view kOk = "#3ddc97";      // reconnections
constexpr std::string_view kStall = "#c58af9";   // tx_stall
constexpr std::string_view kOutageOpacity = ".18";

// A short run still spans a readable axis: 60 s around its middle.
constexpr double kMinSpanSec = 60;
// The y axis reaches at least this far above the high-RTT threshold, so the
// dashed threshold line is always inside the plot.
constexpr double kThresholdHeadroom = 1.2;
constexpr int kMaxTimeLabels = 8;
constexpr int kMaxRTTLabels = 5;

constexpr std::array<long long, 18> kTimeSteps = {1,   2,   5,    10,   15,   30,    60,    120,   300,
                                                  600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400};
constexpr std::array<int, 13> kRTTSteps = {5, 10, 20, 25, 50, 100, 200, 250, 500, 1000, 2000, 2500, 5000};

double Secs(Duration d) { return std::chrono::duration<double>(d).count(); }

void Num(std::string& out, long long v) { AppendInt(out, v); }

// Maps times to plot columns and RTTs to heights.
struct Scale {
  TimePoint from;
  double spanSec = kMinSpanSec;
  double yMax = 200;

  int Col(TimePoint t) const {
    double c = std::floor(Secs(t - from) / spanSec * (kColumns - 1) + 0.5);
    return static_cast<int>(std::clamp(c, 0.0, static_cast<double>(kColumns - 1)));
  }
  int X(TimePoint t) const { return kLeft + Col(t); }
  int Y(double ms) const {
    double h = std::round(ms / yMax * (kBottom - kTop));
    return kBottom - static_cast<int>(std::clamp(h, 0.0, static_cast<double>(kBottom - kTop)));
  }
};

bool OkRTT(const Sample& s) { return s.ProbeOK && s.ProbeRTTMs >= 0 && std::isfinite(s.ProbeRTTMs); }

Scale MakeScale(const ChartAxis& axis, const SampleList& samples) {
  Scale sc;
  if (!axis.Empty) {
    sc.from = axis.From;
    sc.spanSec = Secs(axis.To - axis.From);
    if (sc.spanSec < kMinSpanSec) {
      sc.from -= std::chrono::duration_cast<Duration>(std::chrono::duration<double>((kMinSpanSec - sc.spanSec) / 2));
      sc.spanSec = kMinSpanSec;
    }
  }
  double top = DefaultConfig().HighRTTMs * kThresholdHeadroom;
  for (const Sample& s : samples) {
    if (OkRTT(s)) top = std::max(top, s.ProbeRTTMs);
  }
  int step = kRTTSteps.back();
  for (int s : kRTTSteps) {
    if (top / s <= kMaxRTTLabels) {
      step = s;
      break;
    }
  }
  sc.yMax = std::ceil(top / step) * step;
  return sc;
}

// The RTT line: probe RTTs reduced per column to their minimum and maximum
// (in the order they happened), broken wherever a failed probe lies between
// two drawn points; failed probes become ticks under the time axis, one per
// column that holds any.
class LineBuilder {
  // A probe between two failures has no neighbour to join: a short dash
  // centred on it keeps it visible.
  static constexpr std::string_view kDot = "m-1.5 0h3";

 public:
  explicit LineBuilder(const Scale& sc) : sc_(sc) {}

  void Add(size_t i, const Sample& s) {
    int c = sc_.Col(s.Time);
    if (c != col_) {
      Flush();
      col_ = c;
    }
    if (OkRTT(s)) {
      if (!hasOK_ || s.ProbeRTTMs < minV_) minV_ = s.ProbeRTTMs, minI_ = i;
      if (!hasOK_ || s.ProbeRTTMs > maxV_) maxV_ = s.ProbeRTTMs, maxI_ = i;
      hasOK_ = true;
    } else if (!s.ProbeOK) {
      fails_.push_back(i);
    }
  }

  void Finish() {
    Flush();
    if (single_) line_ += kDot;
  }
  const std::string& Line() const { return line_; }
  const std::string& Fails() const { return failTicks_; }

 private:
  bool FailIn(size_t lo, size_t hi) const {  // a failure with lo < index < hi
    return std::any_of(fails_.begin(), fails_.end(), [&](size_t f) { return f > lo && f < hi; });
  }

  void Point(int x, int y, bool brk) {
    if (brk || line_.empty()) {
      if (single_) line_ += kDot;
      line_ += 'M';
      single_ = true;
    } else {
      line_ += 'L';
      single_ = false;
    }
    Num(line_, x);
    line_ += ' ';
    Num(line_, y);
  }

  void Flush() {
    if (col_ < 0) return;
    int x = kLeft + col_;
    if (!fails_.empty()) {
      failTicks_ += 'M';
      Num(failTicks_, x);
      failTicks_ += ' ';
      Num(failTicks_, kBottom);
      failTicks_ += "v" + std::to_string(kFailTick);
    }
    if (hasOK_) {
      size_t i1 = std::min(minI_, maxI_), i2 = std::max(minI_, maxI_);
      double v1 = i1 == minI_ ? minV_ : maxV_, v2 = i1 == minI_ ? maxV_ : minV_;
      bool failBefore = std::any_of(fails_.begin(), fails_.end(), [&](size_t f) { return f < i1; });
      Point(x, sc_.Y(v1), breakNext_ || failBefore);
      size_t last = i1;
      if (i2 != i1 && sc_.Y(v2) != sc_.Y(v1)) {
        Point(x, sc_.Y(v2), FailIn(i1, i2));
        last = i2;
      }
      breakNext_ = std::any_of(fails_.begin(), fails_.end(), [&](size_t f) { return f > last; });
    } else if (!fails_.empty()) {
      breakNext_ = true;
    }
    hasOK_ = false;
    fails_.clear();
  }

  const Scale& sc_;
  std::string line_;
  std::string failTicks_;
  bool single_ = false;     // the current subpath holds one point only
  bool breakNext_ = false;  // a failure since the last drawn point
  int col_ = -1;
  bool hasOK_ = false;
  double minV_ = 0, maxV_ = 0;
  size_t minI_ = 0, maxI_ = 0;
  std::vector<size_t> fails_;  // this column's failed probes (sample indices)
};

// Spans of consecutive samples for which `in` holds, from the first such
// sample to the next sample outside the run (or the last sample). Each run
// keeps at least one column; runs that meet in a column are joined.
template <class Pred>
void AppendSpans(std::string& out, const SampleList& samples, const Scale& sc, Pred in, int y, int h) {
  int openX = -1, lastEnd = -1, lastStart = -1;
  auto close = [&](int endX) {
    int start = openX;
    int end = std::max(endX, start + 1);
    if (lastStart >= 0 && start <= lastEnd) {
      lastEnd = std::max(lastEnd, end);  // joins the previous span
    } else {
      if (lastStart >= 0) {
        out += "<rect x=\"" + std::to_string(lastStart) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
               std::to_string(lastEnd - lastStart) + "\" height=\"" + std::to_string(h) + "\"/>";
      }
      lastStart = start;
      lastEnd = end;
    }
    openX = -1;
  };
  for (const Sample& s : samples) {
    bool inside = in(s);
    if (inside && openX < 0) openX = sc.X(s.Time);
    if (!inside && openX >= 0) close(sc.X(s.Time));
  }
  if (openX >= 0) close(sc.X(samples.back().Time));
  if (lastStart >= 0) {
    out += "<rect x=\"" + std::to_string(lastStart) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
           std::to_string(lastEnd - lastStart) + "\" height=\"" + std::to_string(h) + "\"/>";
  }
}

std::string ClockText(TimePoint t, bool seconds) {
  std::string c = FormatClock(t);
  return seconds ? c : c.substr(0, 5);
}

long long SecondOfDay(TimePoint t) {
  std::string c = FormatClock(t);  // "HH:MM:SS"
  return std::stoll(c.substr(0, 2)) * 3600 + std::stoll(c.substr(3, 2)) * 60 + std::stoll(c.substr(6, 2));
}

void AppendTimeAxis(std::string& out, const Scale& sc) {
  long long step = kTimeSteps.back();
  for (long long s : kTimeSteps) {
    if (sc.spanSec / static_cast<double>(s) <= kMaxTimeLabels) {
      step = s;
      break;
    }
  }
  while (sc.spanSec / static_cast<double>(step) > kMaxTimeLabels) step *= 2;
  // Ticks fall on whole multiples of the step in local time (every 15 min on
  // the quarter hour), counted from the first whole second on the axis.
  auto first = std::chrono::ceil<std::chrono::seconds>(sc.from);
  long long into = SecondOfDay(first) % step;
  auto tick = first + std::chrono::seconds(into == 0 ? 0 : step - into);
  auto end = sc.from + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(sc.spanSec));
  std::string grid, labels;
  for (int n = 0; tick <= end && n <= 2 * kMaxTimeLabels; tick += std::chrono::seconds(step), n++) {
    int x = sc.X(tick);
    grid += "M" + std::to_string(x) + " " + std::to_string(kTop) + "V" + std::to_string(kBottom);
    labels += "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(kTimeBase) + "\">" +
              ClockText(tick, step < 60) + "</text>";
  }
  out += "<path class=\"grid\" d=\"" + grid + "\" stroke=\"" + std::string(kRule) + "\"/>";
  out += "<g text-anchor=\"middle\">" + labels + "</g>";
}

void AppendRTTAxis(std::string& out, const Scale& sc) {
  double step = sc.yMax / kMaxRTTLabels;
  for (int s : kRTTSteps) {
    if (sc.yMax / s <= kMaxRTTLabels) {
      step = s;
      break;
    }
  }
  std::string grid, labels;
  for (double v = step; v <= sc.yMax + 1e-9; v += step) {
    int y = sc.Y(v);
    grid += "M" + std::to_string(kLeft) + " " + std::to_string(y) + "H" + std::to_string(kRight);
  }
  for (double v = 0; v <= sc.yMax + 1e-9; v += step) {
    labels += "<text x=\"" + std::to_string(kLeft - 6) + "\" y=\"" + std::to_string(sc.Y(v) + 4) + "\">";
    AppendFixed(labels, v, 0);
    labels += "</text>";
  }
  out += "<path class=\"grid\" d=\"" + grid + "\" stroke=\"" + std::string(kRule) + "\"/>";
  out += "<g text-anchor=\"end\">" + labels + "<text x=\"" + std::to_string(kLeft - 6) + "\" y=\"" +
         std::to_string(kTop - 8) + "\">ms</text></g>";
}

// One marker shape per event kind, drawn at (x, row).
struct Marker {
  std::string_view kind;
  std::string_view colour;
  int row;
};
constexpr std::array<Marker, 3> kMarkers = {{{kHighRTT, kWarn, kHighRow},
                                             {kPacketLoss, kBad, kLossRow},
                                             {kTxStall, kStall, kStallRow}}};

void AppendShape(std::string& out, std::string_view kind, int x, int row) {
  std::string xs = std::to_string(x);
  if (kind == kHighRTT) {  // a triangle pointing down at the plot
    out += "M" + std::to_string(x - 4) + " " + std::to_string(row) + "h8l-4 7z";
  } else if (kind == kPacketLoss) {  // a diamond
    out += "M" + xs + " " + std::to_string(row) + "l4 3.5-4 3.5-4-3.5z";
  } else {  // a square
    out += "M" + std::to_string(x - 3) + " " + std::to_string(row) + "h6v7h-6z";
  }
}

// Event markers: events of one kind that fall in one column share a marker,
// whose tooltip names the first and counts the rest.
void AppendEvents(std::string& out, const EventList& events, const Scale& sc) {
  for (const Marker& m : kMarkers) {
    std::string group;
    int col = -1, count = 0;
    std::string title;
    auto flush = [&] {
      if (col < 0) return;
      group += "<path d=\"";
      AppendShape(group, m.kind, kLeft + col, m.row);
      group += "\"><title>" + title;
      if (count > 1) group += " (+" + std::to_string(count - 1) + " more)";
      group += "</title></path>";
    };
    for (const Event& e : events) {
      if (e.Kind != m.kind) continue;
      int c = sc.Col(e.Time);
      if (c == col) {
        count++;
        continue;
      }
      flush();
      col = c;
      count = 1;
      title = FormatClock(e.Time) + " " + std::string(m.kind) + ": ";
      AppendEscaped(title, e.Message);
    }
    flush();
    if (!group.empty()) out += "<g fill=\"" + std::string(m.colour) + "\">" + group + "</g>";
  }
}

// A vertical dashed line and "#n" above the plot where a sample starts
// connection cycle n after a drop.
void AppendReconnects(std::string& out, const SampleList& samples, const Scale& sc) {
  std::string lines, labels;
  int64_t prev = 0;
  for (const Sample& s : samples) {
    if (s.Cycle > prev && prev >= 1) {
      int x = sc.X(s.Time);
      lines += "M" + std::to_string(x) + " " + std::to_string(kTop) + "V" + std::to_string(kBottom);
      labels += "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(kReconnectBase) + "\">#" +
                std::to_string(s.Cycle) + "<title>Cycle " + std::to_string(s.Cycle) +
                " \xE2\x80\x94 encoder reconnected at " + FormatClock(s.Time) + "</title></text>";
    }
    prev = std::max(prev, s.Cycle);
  }
  if (lines.empty()) return;
  out += "<path d=\"" + lines + "\" stroke=\"" + std::string(kOk) + "\" stroke-dasharray=\"3 3\"/>";
  out += "<g fill=\"" + std::string(kOk) + "\" font-size=\"10\" text-anchor=\"middle\">" + labels + "</g>";
}

// The legend: a symbol and a text per mark, laid out left to right with
// room for the texts at 11 units (about 6.6 units a character in the
// page's sans-serif faces).
void AppendLegend(std::string& out) {
  constexpr double kCharW = 6.6;
  constexpr int kSymbolW = 18, kGap = 14;
  const std::string y = std::to_string(kLegendBase);
  const std::string mid = std::to_string(kLegendBase - 4);
  struct Item {
    std::string_view text;
    std::string_view colour;
    int kind;  // 0 line, 1 tick, 2 shaded box, 3 dashed reconnect, 4 band, 5 dashed threshold, 6 event marker
    std::string_view event = "";
  };
  const Item items[] = {{"probe RTT", kAccent, 0},   {"failed probe", kBad, 1},      {"TCP down", kBad, 2},
                        {"#n reconnect, cycle n", kOk, 3}, {"not live", kWarn, 4}, {"150 ms", kWarn, 5},
                        {kHighRTT, kWarn, 6, kHighRTT},      {kPacketLoss, kBad, 6, kPacketLoss},
                        {kTxStall, kStall, 6, kTxStall}};
  out += "<g>";
  int x = kLeft;
  for (const Item& it : items) {
    std::string xs = std::to_string(x), col(it.colour);
    switch (it.kind) {
      case 0: out += "<path d=\"M" + xs + " " + mid + "h14\" stroke=\"" + col + "\" stroke-width=\"2\"/>"; break;
      case 1:
        out += "<path d=\"M" + std::to_string(x + 7) + " " + std::to_string(kLegendBase - 8) + "v7\" stroke=\"" + col +
               "\" stroke-width=\"1.5\"/>";
        break;
      case 2:
        out += "<rect x=\"" + xs + "\" y=\"" + std::to_string(kLegendBase - 10) + "\" width=\"14\" height=\"12\" fill=\"" +
               col + "\" fill-opacity=\"" + std::string(kOutageOpacity) + "\"/>";
        break;
      case 3:
        out += "<path d=\"M" + std::to_string(x + 7) + " " + std::to_string(kLegendBase - 10) + "v12\" stroke=\"" + col +
               "\" stroke-dasharray=\"3 3\"/>";
        break;
      case 4:
        out += "<rect x=\"" + xs + "\" y=\"" + std::to_string(kLegendBase - 7) + "\" width=\"14\" height=\"" +
               std::to_string(kLiveBandH) + "\" fill=\"" + col + "\"/>";
        break;
      case 5: out += "<path d=\"M" + xs + " " + mid + "h14\" stroke=\"" + col + "\" stroke-dasharray=\"4 3\"/>"; break;
      default:
        out += "<path d=\"";
        AppendShape(out, it.event, x + 7, kLegendBase - 8);
        out += "\" fill=\"" + col + "\"/>";
    }
    out += "<text x=\"" + std::to_string(x + kSymbolW) + "\" y=\"" + y + "\">" + std::string(it.text) + "</text>";
    x += kSymbolW + static_cast<int>(kCharW * static_cast<double>(it.text.size())) + kGap;
  }
  out += "</g>";
}

}  // namespace

ChartAxis ChartAxisOf(const SampleList& samples, const EventList& events) {
  ChartAxis a;
  auto add = [&](TimePoint t) {
    if (a.Empty) {
      a.From = a.To = t;
      a.Empty = false;
    } else {
      a.From = std::min(a.From, t);
      a.To = std::max(a.To, t);
    }
  };
  // Samples are in time order; events too, but a few may precede the
  // first sample or follow the last.
  if (!samples.empty()) {
    add(samples.front().Time);
    add(samples.back().Time);
  }
  for (const Event& e : events) {
    if (e.Kind == kHighRTT || e.Kind == kPacketLoss || e.Kind == kTxStall) add(e.Time);
  }
  return a;
}

ChartAxis UnionAxis(const ChartAxis& a, const ChartAxis& b) {
  if (a.Empty) return b;
  if (b.Empty) return a;
  return ChartAxis{std::min(a.From, b.From), std::max(a.To, b.To), false};
}

void AppendChart(std::string& out, const SampleList& samples, const EventList& events, const ChartAxis& axis,
                 std::string_view name) {
  Scale sc = MakeScale(axis, samples);
  std::string label = "Probe RTT timeline \xE2\x80\x94 ";
  AppendEscaped(label, name);

  out += "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + std::to_string(kWidth) + " " +
         std::to_string(kHeight) + "\" width=\"100%\" role=\"img\" aria-label=\"" + label +
         "\" font-size=\"11\" fill=\"" + std::string(kMuted) + "\">\n<title>" + label + "</title>\n";

  // Outages first, so everything else draws over the shading.
  if (!samples.empty()) {
    out += "<g class=\"down\" fill=\"" + std::string(kBad) + "\" fill-opacity=\"" + std::string(kOutageOpacity) +
           "\">";
    AppendSpans(out, samples, sc, [](const Sample& s) { return !s.TCPConnected; }, kTop, kBottom - kTop);
    out += "</g>\n";
  }
  AppendRTTAxis(out, sc);
  out += "\n";
  if (!axis.Empty) {
    AppendTimeAxis(out, sc);
    out += "\n";
  }
  out += "<path class=\"axis\" d=\"M" + std::to_string(kLeft) + " " + std::to_string(kTop) + "V" +
         std::to_string(kBottom) + "H" + std::to_string(kRight) + "\" fill=\"none\" stroke=\"" +
         std::string(kMuted) + "\"/>\n";
  int yThreshold = sc.Y(DefaultConfig().HighRTTMs);
  out += "<path class=\"threshold\" d=\"M" + std::to_string(kLeft) + " " + std::to_string(yThreshold) + "H" +
         std::to_string(kRight) + "\" stroke=\"" + std::string(kWarn) + "\" stroke-dasharray=\"4 3\"/>\n";

  if (samples.empty()) {
    out += "<text x=\"" + std::to_string((kLeft + kRight) / 2) + "\" y=\"" + std::to_string((kTop + kBottom) / 2) +
           "\" text-anchor=\"middle\">No samples recorded.</text>\n";
  } else {
    LineBuilder lb(sc);
    for (size_t i = 0; i < samples.size(); i++) lb.Add(i, samples[i]);
    lb.Finish();
    out += "<g class=\"live-off\" fill=\"" + std::string(kWarn) + "\">";
    AppendSpans(out, samples, sc, [](const Sample& s) { return s.LiveIsLive == false; }, kLiveBand, kLiveBandH);
    out += "</g>\n";
    if (!lb.Fails().empty()) {
      out += "<path class=\"fail\" d=\"" + lb.Fails() + "\" stroke=\"" + std::string(kBad) +
             "\" stroke-width=\"1.5\"/>\n";
    }
    if (!lb.Line().empty()) {
      out += "<path class=\"rtt\" d=\"" + lb.Line() + "\" fill=\"none\" stroke=\"" + std::string(kAccent) +
             "\" stroke-width=\"1.5\" stroke-linejoin=\"round\" stroke-linecap=\"round\"/>\n";
    }
    AppendReconnects(out, samples, sc);
  }
  AppendEvents(out, events, sc);
  out += "\n";
  AppendLegend(out);
  out += "\n</svg>\n";
}

}  // namespace pv
