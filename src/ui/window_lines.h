#pragma once
// The window's texts of the hub's data: the event log's lines and the live
// metrics of each stream. The console has its own (console/console_lines.h);
// the hub hands out only data.

#include <string>

#include "base/duration.h"
#include "base/timefmt.h"
#include "hub/hub.h"
#include "monitor/records.h"

namespace pv {

/// "14:03:22  [key] [kind] message", or without the key bracket when key is
/// empty. The same event always gives the same line, so the log holds it
/// once whether it came pushed or pulled.
std::string FormatEventLine(const std::string& key, const Event& ev);

/// "14:03:22  tcp=UP    rtt=23ms    loss=0% cycle=1 live=yes  [connected]":
/// the sample as of `now`; the kind of the last event is added while that
/// event is younger than three intervals.
std::string FormatSampleLine(const EventList& events, Duration interval, const Sample& s, TimePoint now = Now());

/// The stream's latest sample as FormatSampleLine gives it; empty before
/// the first sample (the status answer's "metrics" of the stream).
std::string StreamMetrics(const StreamSnapshot& snap, Duration interval, TimePoint now = Now());

/// "endpoint  UP  metrics" (DOWN when the encoder's connection is not up):
/// one line of the status answer's "metrics" text.
std::string StreamMetricsLine(const StreamSnapshot& snap, const std::string& metrics);

}  // namespace pv
