#pragma once
// A report bundle: the HTML page, the CSV timeline and the verdict text,
// written side by side into the report folder as
// pathvigil-YYYYMMDD-HHMMSS.html, .csv and -verdict.txt (local time).

#include <optional>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/timefmt.h"
#include "monitor/records.h"
#include "report/verdict.h"

namespace pv {

/// What a bundle writer returns: the page's path (empty on failure), the
/// verdict (returned even when a file failed, so it can still be shown) and
/// the error, if any.
struct WrittenReport {
  std::string HTMLPath;
  pv::Verdict Verdict;
  std::optional<Error> Err;
  bool Ok() const { return !Err; }
};

/// Writes a single-stream bundle, named after meta.GeneratedAt; path is the
/// hops its path probes watched (empty when none were).
WrittenReport WriteBundle(const std::string& folder, const SampleList& samples, const EventList& events,
                          const Meta& meta, const PathMap& path = {});

/// Writes the report of a whole run: the single-stream bundle for exactly
/// one stream (dated now), else the multi-stream bundle with the overall
/// verdict.
WrittenReport WriteMultiBundle(const std::string& folder, Duration duration, std::vector<StreamBundle> bundles);
/// The same with the time of writing given.
WrittenReport WriteMultiBundle(const std::string& folder, Duration duration, std::vector<StreamBundle> bundles,
                               TimePoint now);

/// The verdict text: summary, an empty line, then one line per detail and,
/// when the verdict located its trouble, "Where on the path: …", each line
/// ended by LF.
std::string VerdictText(const Verdict& v);

}  // namespace pv
