#pragma once
// Fixed times for tests that write times into files: UTC as the local zone,
// and instants counted from one fixed second.

#include <stdlib.h>
#include <time.h>

#include <chrono>

#include "base/timefmt.h"

namespace pv::testing {

inline void UseUTC() {
  setenv("TZ", "UTC", 1);
  tzset();
}

/// 2025-03-01 14:25:30 UTC plus `sec` seconds.
inline TimePoint At(int sec = 0) {
  return TimePoint{std::chrono::seconds(1740839130 + sec)};
}

}  // namespace pv::testing
