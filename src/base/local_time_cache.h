#pragma once
// Local times written as text in bulk: the report's timeline rows and,
// one at a time, FormatRFC3339. Both forms come from here, so every RFC
// 3339 time the program writes reads the same.

#include <cstddef>

#include "base/timefmt.h"

namespace pv {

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
  char* PutTime(char* p, TimePoint t) { return Put(p, t, false); }
  char* PutRFC3339(char* p, TimePoint t) { return Put(p, t, true); }

 private:
  struct Parts {
    int year, mon, day, hour, min, sec;
    long gmtoff;  // seconds east of UTC, whole minutes
  };
  static Parts Convert(long long secs);
  static char* PutParts(char* p, const Parts& t, bool rfc);
  char* Put(char* p, TimePoint t, bool rfc);
  bool Refill(long long s);

  long long from_ = 0, to_ = 0;  // UTC seconds [from_, to_) that the cache covers
  int baseWithin_ = 0;           // minutes * 60 + seconds into the hour at from_
  char head_[24] = {};           // "YYYY-MM-DD?HH:" with a placeholder separator
  size_t headLen_ = 0;
  char zone_[8] = {};            // "Z" or "+hh:mm"
  size_t zoneLen_ = 0;
};

}  // namespace pv
