#pragma once
// The text forms of numbers, times and readings used in the report files.
// Numbers follow printf's fixed notation, except that a value that is not a
// number reads "NaN" and the infinities "+Inf" and "-Inf" (the forms every
// other part of the program prints).

#include <charconv>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/timefmt.h"
#include "monitor/records.h"

namespace pv {

/// Appends v with `prec` decimals ("%.1f": -1 → "-1.0").
void appendFixed(std::string& out, double v, int prec);
std::string fmtFixed(double v, int prec);

/// Appends a decimal integer.
template <class Int>
void appendInt(std::string& out, Int v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

/// Local date and time, "2025-03-01 14:25:30".
std::string fmtTime(TimePoint t);
/// The duration rounded to whole seconds (halves away from zero): "45s",
/// "4m0s", "1h0m5s", "0s".
std::string fmtDur(Duration d);
/// "—" for a value below 0 (no measurement), else the value with no decimals.
std::string fmtRTT(double ms);
/// "—" when the sample has no live reading, else "yes" or "no".
std::string_view liveStr(const Sample& s);

/// Converts a time point to local broken-down time, caching the last
/// minute so that long runs of consecutive sample times do not pay for a
/// full time-zone conversion each.
class LocalTimeCache {
 public:
  /// Writes "YYYY-MM-DD HH:MM:SS" (sep ' ') or "YYYY-MM-DDTHH:MM:SS+hh:mm"
  /// (RFC 3339, whole seconds, "Z" for UTC) into out.
  void AppendTime(std::string& out, TimePoint t);
  void AppendRFC3339(std::string& out, TimePoint t);

 private:
  struct Parts {
    int year, mon, day, hour, min, sec;
    long gmtoff;
  };
  Parts get(TimePoint t);

  bool valid_ = false;
  long long minuteStart_ = 0;  // UTC seconds of the cached conversion
  Parts cached_{};
};

}  // namespace pv
