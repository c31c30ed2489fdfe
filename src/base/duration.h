#pragma once
// Durations are signed 64-bit nanosecond counts. Their text form is the one
// people see in the console and the usage listing: "2h0m0s", "1m30s",
// "1.5s", "500ms", "1.5µs", "0s".

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace pv {

using Duration = std::chrono::nanoseconds;

/// Text form of a duration: hours, minutes and seconds with unit letters and
/// leading zero units left out; below one second "ms", "µs" or "ns".
std::string FormatDuration(Duration d);

/// Parses a possibly signed sequence of decimal numbers, each with an
/// optional fraction and a unit suffix (ns, us, µs, ms, s, m, h), such as
/// "300ms", "-1.5h" or "2h45m". Errors read like
/// `time: invalid duration "abc"`.
Result<Duration> ParseDuration(std::string_view text);

}  // namespace pv
