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
#include "base/timefmt.h"
#include "monitor/records.h"

namespace pv {

/// Appends v with `prec` decimals ("%.1f": -1 → "-1.0").
void appendFixed(std::string& out, double v, int prec);
std::string fmtFixed(double v, int prec);

/// The most bytes putFixed writes: a sign, the 309 integer digits of the
/// largest double, the point and one decimal.
inline constexpr size_t kFixedRoom = 320;
/// Writes v with `prec` decimals, 0 or 1 only, at p (kFixedRoom bytes of
/// room) and returns the end; the same text as appendFixed.
char* putFixed(char* p, double v, int prec);

/// The most bytes putInt writes (a sign and 20 digits).
inline constexpr size_t kIntRoom = 24;
/// Writes a decimal integer at p and returns the end.
template <class Int>
char* putInt(char* p, Int v) {
  return std::to_chars(p, p + kIntRoom, v).ptr;
}

/// Appends a decimal integer.
template <class Int>
void appendInt(std::string& out, Int v) {
  char buf[kIntRoom];
  out.append(buf, putInt(buf, v));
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

/// The room PutTime and PutRFC3339 need at p (they may store scratch bytes
/// past the end they return).
inline constexpr size_t kTimeRoom = 48;

/// Converts a time point to local broken-down time, caching the rest of the
/// last converted local hour (with its date, hour and zone already in text)
/// so that long runs of consecutive sample times do not pay for a full
/// time-zone conversion each.
class LocalTimeCache {
 public:
  /// Writes "YYYY-MM-DD HH:MM:SS" (PutTime) or "YYYY-MM-DDTHH:MM:SS+hh:mm"
  /// (PutRFC3339: whole seconds, "Z" for a zero offset) at p, which has
  /// kTimeRoom bytes of room, and returns the end.
  char* PutTime(char* p, TimePoint t) { return put(p, t, false); }
  char* PutRFC3339(char* p, TimePoint t) { return put(p, t, true); }

 private:
  struct Parts {
    int year, mon, day, hour, min, sec;
    long gmtoff;  // seconds east of UTC, whole minutes
  };
  static Parts convert(long long secs);
  static char* putParts(char* p, const Parts& t, bool rfc);
  char* put(char* p, TimePoint t, bool rfc);
  bool refill(long long s);

  long long from_ = 0, to_ = 0;  // UTC seconds [from_, to_) that the cache covers
  int baseWithin_ = 0;           // minutes * 60 + seconds into the hour at from_
  char head_[24] = {};           // "YYYY-MM-DD?HH:" with a placeholder separator
  size_t headLen_ = 0;
  char zone_[8] = {};            // "Z" or "+hh:mm"
  size_t zoneLen_ = 0;
};

}  // namespace pv
