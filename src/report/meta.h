#pragma once
// What a report is about: the process and endpoint watched, for how long,
// and when the report was made.

#include <cstdint>
#include <string>

#include "base/duration.h"
#include "base/timefmt.h"

namespace pv {

/// What a report is about.
struct Meta {
  TimePoint GeneratedAt;   // when the report was made (shown in local time)
  std::string Process;     // encoder process name, or "%d streams"
  uint32_t PID = 0;        // 0 when not about one process
  std::string Endpoint;    // Target.Addr(), or "multi-stream"
  std::string RemoteIP;    // may be empty
  std::string NPURL;       // Now Playing base URL; empty when none
  pv::Duration Duration{}; // how long the stream (or run) was watched
};

}  // namespace pv
