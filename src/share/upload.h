#pragma once
// Upload of a written report to the Orvento share service, which stores it
// and answers with a link that the presenter can hand to the support desk.

#include <chrono>
#include <string>

#include "base/duration.h"
#include "base/error.h"
#include "report/verdict.h"

namespace pv {

/// The share service's base address: PATHVIGIL_SHARE_BASE from the
/// environment when it is set and non-empty, else the build's setting.
std::string ShareBase();
/// The host name of ShareBase() (shown as "Uploading to HOST…"); the base
/// text itself when it cannot be parsed as an address.
std::string ShareHost();

/// The CSV timeline beside a report page: a final ".html" replaced by
/// ".csv", or ".csv" appended to a path without it.
std::string CsvPathFor(const std::string& htmlPath);

/// How one upload is made. The defaults are the program's; tests shorten the
/// time limit and bring their own certificate authority.
struct UploadSettings {
  std::string Base = ShareBase();
  /// Covers connecting, sending, waiting and reading the answer: 60 s.
  Duration Timeout = std::chrono::seconds(60);
  /// PEM file of the authorities trusted for HTTPS; empty = the system
  /// store. Only tests set it (for a certificate they made themselves);
  /// nothing in the environment or on the command line reaches it.
  std::string CAFile;
};

/// Sends the report page at htmlPath, the CSV timeline beside it and the
/// verdict with its metadata to the share service, and returns the share
/// link. Blocks for at most the time limit (60 s).
Result<std::string> UploadReportToOrvento(const std::string& htmlPath, const Verdict& verdict, const Meta& meta);
Result<std::string> UploadReportToOrvento(const std::string& htmlPath, const Verdict& verdict, const Meta& meta,
                                          const UploadSettings& settings);

}  // namespace pv
