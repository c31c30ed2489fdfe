#pragma once
// The timeline chart of a report page: one inline SVG per stream, time along
// the bottom and probe RTT up the side, with the encoder's outages, its
// reconnections, failed probes, Now Playing's not-live spans and the
// high_rtt, packet_loss and tx_stall events on the same time axis.
//
// The chart is part of a self-contained page: no script, no outside file, no
// web font. Colours are presentation attributes in the page's dark palette,
// so the SVG also reads on its own; the page's style sheet overrides them
// for print. A day of samples is reduced to at most two line points (the
// minimum and the maximum) per horizontal pixel, so a lone spike stays;
// failed probes, outages, reconnections and events are never reduced away:
// each one keeps a mark in its own pixel column.

#include <string>
#include <string_view>

#include "base/timefmt.h"
#include "monitor/records.h"

namespace pv {

/// The time range of a chart's x axis. Empty when there is nothing to place.
struct ChartAxis {
  TimePoint From;
  TimePoint To;
  bool Empty = true;
};

/// The range covered by a stream's samples and events.
ChartAxis ChartAxisOf(const SampleList& samples, const EventList& events);
/// The smallest range covering both (the multi-stream page's shared axis).
ChartAxis UnionAxis(const ChartAxis& a, const ChartAxis& b);

/// Appends the chart as an <svg class="chart"> element. `name` names the
/// stream in the chart's title; it is escaped like every recorded text.
void AppendChart(std::string& out, const SampleList& samples, const EventList& events, const ChartAxis& axis,
                 std::string_view name);

}  // namespace pv
