/*
 * Checks the window's line formats against whole strings built from one captured clock value. The
 * sample cases vary the age of the newest event and the live flag. The metrics case covers a
 * stream before and after its first sample.
 */
#include "ui/window_lines.h"

#include <gtest/gtest.h>

namespace pv {
namespace {

using namespace std::chrono_literals;

TEST(WindowLines, SampleLine) {
  const TimePoint now = Now();
  const std::string clock = FormatClock(now);
  Sample down;
  down.TCPConnected = false;
  down.ProbeOK = false;
  // The RTT is a dash padded to six columns. Neither cycle nor live appears, because Cycle is 0
  // and LiveIsLive is unset.
  EXPECT_EQ(FormatSampleLine({}, 1s, down, now), clock + "  tcp=DOWN  rtt=\u2014       loss=0%");

  Sample up;
  up.TCPConnected = true;
  up.ProbeOK = true;
  up.ProbeRTTMs = 23.4;
  // The {:.0f} format rounds 23.4 to 23ms and 1.6 to 2%.
  up.LossWindowPct = 1.6;
  up.Cycle = 1;
  up.LiveIsLive = true;
  Event recent{now - 5s, "connected", "Cycle 1", 0};
  // 5 s is under three 2-s intervals (6 s), so connected shows. At 6 s the strict less-than fails
  // and high_rtt is left out.
  Event old{now - 6s, "high_rtt", "x", 0};
  struct Case {
    EventList events;
    bool live;
    std::string tail;
  } cases[] = {
      // Younger than three 2-s intervals: its kind is shown.
      {EventList{recent}, true, "  tcp=UP    rtt=23ms    loss=2% cycle=1 live=yes  [connected]"},
      {EventList{old}, true, "  tcp=UP    rtt=23ms    loss=2% cycle=1 live=yes"},
      {EventList{}, true, "  tcp=UP    rtt=23ms    loss=2% cycle=1 live=yes"},
      {EventList{}, false, "  tcp=UP    rtt=23ms    loss=2% cycle=1 live=no"},
  };
  for (const auto& c : cases) {
    up.LiveIsLive = c.live;
    EXPECT_EQ(FormatSampleLine(c.events, 2s, up, now), clock + c.tail);
  }
}

TEST(WindowLines, EventLine) {
  Event ev{Now(), "connected", "Cycle 1 \u2014 tracking x", 0};
  std::string clock = FormatClock(ev.Time);
  EXPECT_EQ(FormatEventLine("", ev), clock + "  [connected] Cycle 1 \u2014 tracking x");
  EXPECT_EQ(FormatEventLine("192.0.2.10:8005", ev), clock + "  [192.0.2.10:8005] [connected] Cycle 1 \u2014 tracking x");
}

TEST(WindowLines, StreamMetrics) {
  const TimePoint now = Now();
  StreamSnapshot snap;
  snap.Endpoint = "192.0.2.10:8005";
  EXPECT_EQ(StreamMetrics(snap, 2s, now), "") << "no sample yet";
  // With no samples the metrics text is empty and TCP is still false, so the line reads DOWN and
  // ends in two spaces.
  EXPECT_EQ(StreamMetricsLine(snap, ""), "192.0.2.10:8005  DOWN  ");

  Sample s;
  s.TCPConnected = true;
  s.ProbeOK = true;
  s.ProbeRTTMs = 40;
  snap.Samples = SampleList{s};
  snap.TCP = true;
  std::string metrics = StreamMetrics(snap, 2s, now);
  EXPECT_EQ(metrics, FormatClock(now) + "  tcp=UP    rtt=40ms    loss=0%");
  EXPECT_EQ(StreamMetricsLine(snap, metrics), "192.0.2.10:8005  UP  " + metrics);
}

}  // namespace
}  // namespace pv
