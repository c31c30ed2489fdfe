#pragma once
// The upload the program sends: one JSON object with the report page, the
// CSV timeline, the verdict text and the report's metadata.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace pv::share {

/// The `meta` member of an upload, as the desk lists and filters it.
struct UploadMeta {
  std::string Process;
  uint64_t PID = 0;
  std::string Endpoint;
  std::string RemoteIP;
  int64_t DurationS = 0;
  std::string Generated;  // RFC 3339, as the program wrote it
  std::string Likely;     // verdict code
  std::string App;
  std::string Version;
};

struct Upload {
  std::string Html;
  std::string Csv;
  std::string Verdict;
  UploadMeta Meta;
};

/// Decodes and checks an upload body. The body must be one JSON object in
/// valid UTF-8 with the members html, csv and verdict (strings) and meta (an
/// object with process, endpoint, remote_ip, generated, likely, app and
/// version as strings, pid as an unsigned integer and duration_s as an
/// integer). A member name used twice in one object is refused, because
/// readers disagree on which of the two counts. Members of other names are
/// ignored. The error text is the message answered with 400.
Result<Upload> ParseUpload(std::string_view body);

}  // namespace pv::share
