/*
 * Builds the end of a run as values: the stopped hub's written report with its summary record, and
 * sharing, where the uploader and clipboard writer set in ShareDeps replace the defaults.
 */
#include "hub/run_report.h"

#include <chrono>

#include <fmt/format.h>

#include "share/clipboard.h"
#include "share/upload.h"

namespace pv {

Meta RunSummaryMeta(size_t streams, TimePoint started, TimePoint now) {
  Meta meta;
  meta.GeneratedAt = now;
  meta.Process = fmt::format("{} streams", streams);
  meta.PID = 0;
  meta.Endpoint = "multi-stream";
  meta.Duration = std::chrono::duration_cast<Duration>(now - started);
  return meta;
}

RunReport WriteRunReport(const Hub& hub) {
  RunReport r;
  r.Streams = hub.StreamCount();
  r.Written = hub.WriteReport();
  if (r.Written.Ok()) r.Summary = RunSummaryMeta(r.Streams, hub.Started(), Now());
  return r;
}

SharedReport ShareReport(const std::string& htmlPath, const Verdict& verdict, const Meta& meta,
                         const ShareDeps& deps) {
  // Copied starts as an error, so a failed upload, which skips the clipboard, still reports
  // nothing copied.
  SharedReport shared{deps.Upload ? deps.Upload(htmlPath, verdict, meta)
                                  : UploadReportToOrvento(htmlPath, verdict, meta),
                      Fail("nothing to copy")};
  if (shared.Link) shared.Copied = CopyLink(*shared.Link, deps);
  return shared;
}

Status CopyLink(const std::string& link, const ShareDeps& deps) {
  return deps.Clipboard ? deps.Clipboard(link) : CopyToClipboard(link);
}

}  // namespace pv
