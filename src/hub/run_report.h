#pragma once
// The end of a monitoring run, the same for every face: the report of the
// stopped hub with the run's summary record, then its upload and the link
// on the clipboard. Everything comes back as values; each face says it in
// its own words and order (the console prints the verdict before the
// upload starts, the window logs it).

#include <cstddef>
#include <functional>
#include <string>

#include "base/error.h"
#include "base/timefmt.h"
#include "hub/hub.h"
#include "report/bundle.h"
#include "report/verdict.h"

namespace pv {

/// The record of a whole run that goes with its upload: Process "N
/// streams" (also "1 streams"), Endpoint "multi-stream", PID 0, no remote
/// address, the run's duration from started to now.
Meta RunSummaryMeta(size_t streams, TimePoint started, TimePoint now);

/// A run's report as written at its end.
struct RunReport {
  WrittenReport Written;  // the page's path and the verdict, or the error
  size_t Streams = 0;     // streams attached during the run
  Meta Summary;           // for the upload; set only when the report was written
};

/// Writes the report of a hub that has stopped (Hub::Stop or its Done).
RunReport WriteRunReport(const Hub& hub);

/// The share service and the clipboard. Empty members mean the real ones;
/// tests replace them.
struct ShareDeps {
  std::function<Result<std::string>(const std::string& htmlPath, const Verdict&, const Meta&)> Upload;
  std::function<Status(const std::string& text)> Clipboard;
};

/// What sharing a report came to.
struct SharedReport {
  Result<std::string> Link;  // the share link, or the upload's error
  Status Copied;             // the clipboard's answer; an error when nothing was uploaded
};

/// Uploads the report and, with a link, puts the link on the clipboard.
/// Blocks for the upload (up to about a minute).
SharedReport ShareReport(const std::string& htmlPath, const Verdict& verdict, const Meta& meta,
                         const ShareDeps& deps = {});

/// Puts an existing link on the clipboard.
Status CopyLink(const std::string& link, const ShareDeps& deps = {});

}  // namespace pv
