#pragma once
// The text forms of numbers, times and readings used in the report files.
// Numbers follow printf's fixed notation, except that a value that is not a
// number reads "NaN" and the infinities "+Inf" and "-Inf" (the forms every
// other part of the program prints).

#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/local_time_cache.h"
#include "base/timefmt.h"
#include "monitor/records.h"

namespace pv {

/// Appends v with `prec` decimals ("%.1f": -1 → "-1.0").
void AppendFixed(std::string& out, double v, int prec);
std::string FmtFixed(double v, int prec);

/// The most bytes PutFixed writes: a sign, the 309 integer digits of the
/// largest double, the point and one decimal.
inline constexpr size_t kFixedRoom = 320;
/// Writes v with `prec` decimals, 0 or 1 only, at p (kFixedRoom bytes of
/// room) and returns the end; the same text as AppendFixed.
char* PutFixed(char* p, double v, int prec);

/// The most bytes PutInt writes (a sign and 20 digits).
inline constexpr size_t kIntRoom = 24;
/// Writes a decimal integer at p and returns the end.
template <class Int>
char* PutInt(char* p, Int v) {
  return std::to_chars(p, p + kIntRoom, v).ptr;
}

/// Appends a decimal integer.
template <class Int>
void AppendInt(std::string& out, Int v) {
  char buf[kIntRoom];
  out.append(buf, PutInt(buf, v));
}

/// Local date and time, "2025-03-01 14:25:30".
std::string FmtTime(TimePoint t);
/// The duration rounded to whole seconds (halves away from zero): "45s",
/// "4m0s", "1h0m5s", "0s".
std::string FmtDur(Duration d);
/// "—" for a value below 0 (no measurement), else the value with no decimals.
std::string FmtRTT(double ms);
/// "—" when the sample has no live reading, else "yes" or "no".
std::string_view LiveStr(const Sample& s);

}  // namespace pv
