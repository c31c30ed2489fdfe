/*
 * Turns hub data into the window's text lines: events become log lines, and a stream's latest
 * sample becomes a metrics line. StreamMetricsLine then puts the endpoint and connection state in
 * front of that line. StreamMetrics picks the last sample and passes it, with the event list, to
 * FormatSampleLine. Every clock text comes from FormatClock.
 */
#include "ui/window_lines.h"

#include <fmt/format.h>

#include "base/text.h"

namespace pv {

std::string FormatEventLine(const std::string& key, const Event& ev) {
  std::string out = FormatClock(ev.Time);
  if (key.empty()) return out + "  [" + ev.Kind + "] " + ev.Message;
  return out + "  [" + key + "] [" + ev.Kind + "] " + ev.Message;
}

std::string FormatSampleLine(const EventList& events, Duration interval, const Sample& s, TimePoint now) {
  // Without a successful probe the RTT is a dash, padded to the same six columns as a number.
  std::string rtt = s.ProbeOK ? fmt::format("{:.0f}ms", s.ProbeRTTMs) : std::string("\u2014");
  std::string cycle = s.Cycle > 0 ? fmt::format(" cycle={}", s.Cycle) : std::string();
  std::string live;
  if (s.LiveIsLive) live = *s.LiveIsLive ? " live=yes" : " live=no";
  std::string recent;
  // Only the newest event counts. With a 2-s interval, its kind shows while it is under 6 s old.
  if (!events.empty() && now - events.back().Time < 3 * interval) recent = "  [" + events.back().Kind + "]";
  return fmt::format("{}  tcp={}  rtt={}  loss={:.0f}%{}{}{}", FormatClock(now),
                     PadRight(s.TCPConnected ? "UP" : "DOWN", 4), PadRight(rtt, 6), s.LossWindowPct, cycle, live,
                     recent);
}

std::string StreamMetrics(const StreamSnapshot& snap, Duration interval, TimePoint now) {
  if (snap.Samples.empty()) return {};
  return FormatSampleLine(snap.Events, interval, snap.Samples.back(), now);
}

std::string StreamMetricsLine(const StreamSnapshot& snap, const std::string& metrics) {
  return fmt::format("{}  {}  {}", snap.Endpoint, snap.TCP ? "UP" : "DOWN", metrics);
}

}  // namespace pv
