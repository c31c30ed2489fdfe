#pragma once
// The report pages: self-contained HTML (inline style sheet, no script, no
// outside resource), rendered straight into their file. Every recorded text
// is escaped for its place, so no process name, streamer name, note or
// message can add markup to a page.

#include <string>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/timefmt.h"
#include "monitor/records.h"
#include "report/verdict.h"

namespace pv {

/// The single-stream page. The "Generated" time is meta.GeneratedAt.
Status WriteHTML(const std::string& path, const SampleList& samples, const EventList& events, const Meta& meta,
                 const Verdict& verdict);

/// The multi-stream page for any number of streams other than one, dated now.
Status WriteMultiHTML(const std::string& path, Duration duration, const std::vector<StreamBundle>& bundles,
                      const Verdict& overall);
/// The same, dated generatedAt.
Status WriteMultiHTML(const std::string& path, TimePoint generatedAt, Duration duration,
                      const std::vector<StreamBundle>& bundles, const Verdict& overall);

}  // namespace pv
