#pragma once
// The CSV timelines of a report: one record per probe cycle, comma
// separated, LF line ends, UTF-8 without a byte-order mark. Text cells have
// their control characters replaced, and one that starts with "=", "+",
// "-", "@", tab or CR starts with an apostrophe, so a spreadsheet shows it
// as text instead of running it as a formula.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "monitor/records.h"
#include "report/verdict.h"

namespace pv {

/// Single-stream layout: time, tcp_connected, probe_ok, rtt_ms, jitter_ms,
/// loss_window_pct, cycle, live, streamer, bytes_out, note, router_rtt_ms,
/// provider_rtt_ms (the hop columns last, so older readers still work).
Status WriteCSV(const std::string& path, const SampleList& samples);

/// Multi-stream layout: stream, process, then the single-stream columns
/// without streamer; streams in bundle order.
Status WriteMultiCSV(const std::string& path, const std::vector<StreamBundle>& bundles);

/// Appends one CSV field, quoted (inner quotes doubled) when it holds a
/// comma, a double quote, CR or LF, or begins with white space.
void AppendCSVField(std::string& out, std::string_view field);

}  // namespace pv
