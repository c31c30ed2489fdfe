#include "base/local_time_cache.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/digit_pairs.h"

namespace pv {

namespace {

constexpr long long kHour = 3600;  // seconds

// Zero-padded two-digit numbers written into a buffer, without printf's
// overhead (these run once per table row).
char* Put2(char* p, int v) {
  std::memcpy(p, kDigitPairs.text + 2 * (v % 100), 2);
  return p + 2;
}

// "YYYY-MM-DD" then sep then "HH:"; returns the end.
template <class Parts>
char* PutDateHour(char* p, const Parts& t, char sep) {
  int y = t.year;
  if (y < 0) {
    *p++ = '-';
    y = -y;
  }
  if (y > 9999) {
    p = std::to_chars(p, p + 12, y).ptr;
  } else {
    p = Put2(p, y / 100);
    p = Put2(p, y % 100);
  }
  *p++ = '-';
  p = Put2(p, t.mon);
  *p++ = '-';
  p = Put2(p, t.day);
  *p++ = sep;
  p = Put2(p, t.hour);
  *p++ = ':';
  return p;
}

// "+hh:mm", or "Z" for a zero offset; returns the end.
char* PutZone(char* p, long gmtoff) {
  if (gmtoff == 0) {
    *p++ = 'Z';
    return p;
  }
  long off = gmtoff;
  *p++ = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  p = Put2(p, static_cast<int>(off / 3600 % 100));
  *p++ = ':';
  return Put2(p, static_cast<int>(off % 3600 / 60));
}

}  // namespace

// The offset comes from strftime's %z, in whole minutes cut toward zero.
LocalTimeCache::Parts LocalTimeCache::Convert(long long secs) {
  TimePoint tp{std::chrono::seconds(secs)};
  std::string text = FormatLocal(tp, "%Y %m %d %H %M %S %z");
  Parts p{};
  char sign = '+';
  int oh = 0, om = 0;
  if (std::sscanf(text.c_str(), "%d %d %d %d %d %d %c%2d%2d", &p.year, &p.mon, &p.day, &p.hour, &p.min, &p.sec,
                  &sign, &oh, &om) == 9) {
    p.gmtoff = (sign == '-' ? -1L : 1L) * (oh * 3600L + om * 60L);
  }
  return p;
}

char* LocalTimeCache::PutParts(char* p, const Parts& t, bool rfc) {
  p = PutDateHour(p, t, rfc ? 'T' : ' ');
  p = Put2(p, t.min);
  *p++ = ':';
  p = Put2(p, t.sec);
  return rfc ? PutZone(p, t.gmtoff) : p;
}

bool LocalTimeCache::Refill(long long s) {
  from_ = to_ = 0;
  Parts now = Convert(s);
  if (now.sec >= 60) return false;  // a leap second: counting on from it is wrong
  // Cache the rest of this local hour when its last second reads as
  // counting on from here predicts: the same date, hour and offset, at
  // 59:59. Otherwise (a change of offset or a leap second inside the hour)
  // the cache covers this second only.
  long long span = kHour - (now.min * 60 + now.sec);
  Parts last = Convert(s + span - 1);
  bool steady = last.year == now.year && last.mon == now.mon && last.day == now.day && last.hour == now.hour &&
                last.min == 59 && last.sec == 59 && last.gmtoff == now.gmtoff;
  from_ = s;
  to_ = steady ? s + span : s + 1;
  baseWithin_ = now.min * 60 + now.sec;
  headLen_ = static_cast<size_t>(PutDateHour(head_, now, ' ') - head_);
  zoneLen_ = static_cast<size_t>(PutZone(zone_, now.gmtoff) - zone_);
  return true;
}

char* LocalTimeCache::Put(char* p, TimePoint t, bool rfc) {
  long long s = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  if ((s < from_ || s >= to_) && !Refill(s)) return PutParts(p, Convert(s), rfc);
  int within = baseWithin_ + static_cast<int>(s - from_);
  std::memcpy(p, head_, sizeof head_);
  if (rfc) p[headLen_ - 4] = 'T';
  p += headLen_;
  p = Put2(p, within / 60);
  *p++ = ':';
  p = Put2(p, within % 60);
  if (!rfc) return p;
  std::memcpy(p, zone_, sizeof zone_);
  return p + zoneLen_;
}

}  // namespace pv
