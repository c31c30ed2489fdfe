#include "report/text_forms.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace pv {
namespace {

// "00" to "99", for writing two digits at once.
struct DigitPairs {
  char text[200] = {};
  constexpr DigitPairs() {
    for (int i = 0; i < 100; i++) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr DigitPairs kPairs;

// An unsigned decimal; the pair table for the small values of every row.
char* putUnsigned(char* p, unsigned long long n) {
  if (n < 10) {
    *p = static_cast<char>('0' + n);
    return p + 1;
  }
  if (n < 100) {
    std::memcpy(p, kPairs.text + 2 * n, 2);
    return p + 2;
  }
  if (n < 1000) {
    *p = static_cast<char>('0' + n / 100);
    std::memcpy(p + 1, kPairs.text + 2 * (n % 100), 2);
    return p + 3;
  }
  return std::to_chars(p, p + kIntRoom, n).ptr;
}

}  // namespace

char* putFixed(char* p, double v, int prec) {
  if (std::isnan(v)) {
    std::memcpy(p, "NaN", 3);
    return p + 3;
  }
  if (std::isinf(v)) {
    std::memcpy(p, v > 0 ? "+Inf" : "-Inf", 4);
    return p + 4;
  }
  // Fast path for the everyday values (RTTs, percentages): scale and round,
  // unless the scaled value sits so close to a half that the product's own
  // rounding could decide it (below 1e10 the product is off by at most
  // half a unit in the last place, under 1e-6); then the exact conversion
  // below decides.
  double a = std::fabs(v);
  if (a < 1e9) {
    double scaled = prec == 1 ? a * 10.0 : a;
    auto whole = static_cast<unsigned long long>(scaled);  // floor, as scaled >= 0
    double frac = scaled - static_cast<double>(whole);
    if (std::fabs(frac - 0.5) > 1e-6) {
      unsigned long long n = whole + (frac > 0.5 ? 1 : 0);
      if (std::signbit(v)) *p++ = '-';
      if (prec != 1) return putUnsigned(p, n);
      p = putUnsigned(p, n / 10);
      p[0] = '.';
      p[1] = static_cast<char>('0' + n % 10);
      return p + 2;
    }
  }
  // to_chars gives the correctly rounded fixed form, as printf does.
  auto r = std::to_chars(p, p + kFixedRoom, v, std::chars_format::fixed, prec);
  if (r.ec == std::errc()) return r.ptr;
  int n = std::snprintf(p, kFixedRoom, "%.*f", prec, v);
  return p + (n > 0 ? std::min<size_t>(static_cast<size_t>(n), kFixedRoom - 1) : 0);
}

void appendFixed(std::string& out, double v, int prec) {
  if (prec == 0 || prec == 1) {
    char buf[kFixedRoom];
    out.append(buf, putFixed(buf, v, prec));
  } else if (std::isnan(v)) {
    out += "NaN";
  } else if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
  } else {
    // 400 bytes hold any double's fixed form with a few decimals.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, prec);
    if (r.ec == std::errc()) {
      out.append(buf, r.ptr);
    } else {
      fmt::format_to(std::back_inserter(out), "{:.{}f}", v, prec);
    }
  }
}

std::string fmtFixed(double v, int prec) {
  std::string out;
  appendFixed(out, v, prec);
  return out;
}

std::string fmtTime(TimePoint t) { return FormatLocal(t, "%Y-%m-%d %H:%M:%S"); }

std::string fmtDur(Duration d) {
  using std::chrono::seconds;
  const int64_t unit = std::chrono::duration_cast<Duration>(seconds(1)).count();
  int64_t n = d.count();
  int64_t q = n / unit;
  int64_t r = n % unit;  // same sign as n
  // Halves go away from zero.
  if (r >= unit / 2) q++;
  else if (r <= -unit / 2) q--;
  return FormatDuration(std::chrono::duration_cast<Duration>(seconds(q)));
}

std::string fmtRTT(double ms) {
  if (ms < 0) return "\xE2\x80\x94";  // em dash
  return fmtFixed(ms, 0);
}

std::string_view liveStr(const Sample& s) {
  if (!s.LiveIsLive) return "\xE2\x80\x94";
  return *s.LiveIsLive ? "yes" : "no";
}

namespace {

constexpr long long kHour = 3600;  // seconds

// Zero-padded two-digit numbers written into a buffer, without printf's
// overhead (these run once per table row).
char* put2(char* p, int v) {
  std::memcpy(p, kPairs.text + 2 * (v % 100), 2);
  return p + 2;
}

// "YYYY-MM-DD" then sep then "HH:"; returns the end.
template <class Parts>
char* putDateHour(char* p, const Parts& t, char sep) {
  int y = t.year;
  if (y < 0) {
    *p++ = '-';
    y = -y;
  }
  if (y > 9999) {
    p = std::to_chars(p, p + 12, y).ptr;
  } else {
    p = put2(p, y / 100);
    p = put2(p, y % 100);
  }
  *p++ = '-';
  p = put2(p, t.mon);
  *p++ = '-';
  p = put2(p, t.day);
  *p++ = sep;
  p = put2(p, t.hour);
  *p++ = ':';
  return p;
}

// "+hh:mm", or "Z" for a zero offset; returns the end.
char* putZone(char* p, long gmtoff) {
  if (gmtoff == 0) {
    *p++ = 'Z';
    return p;
  }
  long off = gmtoff;
  *p++ = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  p = put2(p, static_cast<int>(off / 3600 % 100));
  *p++ = ':';
  return put2(p, static_cast<int>(off % 3600 / 60));
}

}  // namespace

// The offset comes from strftime's %z, in whole minutes cut toward zero.
LocalTimeCache::Parts LocalTimeCache::convert(long long secs) {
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

char* LocalTimeCache::putParts(char* p, const Parts& t, bool rfc) {
  p = putDateHour(p, t, rfc ? 'T' : ' ');
  p = put2(p, t.min);
  *p++ = ':';
  p = put2(p, t.sec);
  return rfc ? putZone(p, t.gmtoff) : p;
}

bool LocalTimeCache::refill(long long s) {
  from_ = to_ = 0;
  Parts now = convert(s);
  if (now.sec >= 60) return false;  // a leap second: counting on from it is wrong
  // Cache the rest of this local hour when its last second reads as
  // counting on from here predicts: the same date, hour and offset, at
  // 59:59. Otherwise (a change of offset or a leap second inside the hour)
  // the cache covers this second only.
  long long span = kHour - (now.min * 60 + now.sec);
  Parts last = convert(s + span - 1);
  bool steady = last.year == now.year && last.mon == now.mon && last.day == now.day && last.hour == now.hour &&
                last.min == 59 && last.sec == 59 && last.gmtoff == now.gmtoff;
  from_ = s;
  to_ = steady ? s + span : s + 1;
  baseWithin_ = now.min * 60 + now.sec;
  headLen_ = static_cast<size_t>(putDateHour(head_, now, ' ') - head_);
  zoneLen_ = static_cast<size_t>(putZone(zone_, now.gmtoff) - zone_);
  return true;
}

char* LocalTimeCache::put(char* p, TimePoint t, bool rfc) {
  long long s = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  if ((s < from_ || s >= to_) && !refill(s)) return putParts(p, convert(s), rfc);
  int within = baseWithin_ + static_cast<int>(s - from_);
  std::memcpy(p, head_, sizeof head_);
  if (rfc) p[headLen_ - 4] = 'T';
  p += headLen_;
  p = put2(p, within / 60);
  *p++ = ':';
  p = put2(p, within % 60);
  if (!rfc) return p;
  std::memcpy(p, zone_, sizeof zone_);
  return p + zoneLen_;
}

}  // namespace pv
