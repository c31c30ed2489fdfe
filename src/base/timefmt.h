#pragma once
// Wall-clock times and their two text forms: local "HH:MM:SS" on screen and
// in log lines, RFC 3339 in whole seconds with the zone offset in files and
// uploads.

#include <chrono>
#include <string>

namespace pv {

using TimePoint = std::chrono::system_clock::time_point;

inline TimePoint Now() { return std::chrono::system_clock::now(); }

/// Local time of day, "14:03:22".
std::string FormatClock(TimePoint t);
/// Local time in RFC 3339 with whole seconds and the zone offset,
/// "2026-12-15T14:03:22+01:00" ("Z" when the offset is zero).
std::string FormatRFC3339(TimePoint t);
/// Local time with a strftime layout (for file names and page headers).
std::string FormatLocal(TimePoint t, const char* layout);

}  // namespace pv
