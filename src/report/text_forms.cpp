#include "report/text_forms.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace pv {

void appendFixed(std::string& out, double v, int prec) {
  if (std::isnan(v)) {
    out += "NaN";
  } else if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
  } else {
    // Fast path for the everyday values (RTTs, percentages) with 0 or 1
    // decimals: scale and round, unless the scaled value sits so close to
    // a half that the product's own rounding could decide it; then the
    // exact conversion below decides.
    if (prec >= 0 && prec <= 1 && std::fabs(v) < 1e9) {
      double scaled = std::fabs(v) * (prec == 1 ? 10.0 : 1.0);
      double fl = std::floor(scaled);
      double frac = scaled - fl;
      if (std::fabs(frac - 0.5) > 1e-6) {
        auto n = static_cast<unsigned long long>(fl) + (frac > 0.5 ? 1 : 0);
        char buf[32];
        char* p = buf;
        if (std::signbit(v)) *p++ = '-';
        unsigned long long whole = prec == 1 ? n / 10 : n;
        p = std::to_chars(p, buf + sizeof buf, whole).ptr;
        if (prec == 1) {
          *p++ = '.';
          *p++ = static_cast<char>('0' + n % 10);
        }
        out.append(buf, p);
        return;
      }
    }
    // to_chars gives the correctly rounded fixed form, as printf does, with
    // no format string to parse; 400 bytes hold any double's fixed form
    // with a few decimals.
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

constexpr long long kMinute = 60;  // seconds

long long floorSeconds(TimePoint t) {
  return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}

// Zero-padded two-digit numbers written into a buffer, without printf's
// overhead (these run once per table row).
char* put2(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10 % 10);
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}

// "YYYY-MM-DD" then sep then "HH:MM:SS"; returns the end.
char* putDateTime(char* p, const int* parts, char sep) {
  int y = parts[0];
  if (y < 0) {
    *p++ = '-';
    y = -y;
  }
  if (y > 9999) {
    auto r = std::to_chars(p, p + 12, y);
    p = r.ptr;
  } else {
    p = put2(p, y / 100);
    p = put2(p, y % 100);
  }
  *p++ = '-';
  p = put2(p, parts[1]);
  *p++ = '-';
  p = put2(p, parts[2]);
  *p++ = sep;
  p = put2(p, parts[3]);
  *p++ = ':';
  p = put2(p, parts[4]);
  *p++ = ':';
  return put2(p, parts[5]);
}

}  // namespace

LocalTimeCache::Parts LocalTimeCache::get(TimePoint t) {
  long long s = floorSeconds(t);
  auto convert = [](long long secs) {
    TimePoint tp{std::chrono::seconds(secs)};
    std::string text = FormatLocal(tp, "%Y %m %d %H %M %S %z");
    Parts p{};
    char sign = '+';
    int oh = 0, om = 0;
    if (std::sscanf(text.c_str(), "%d %d %d %d %d %d %c%2d%2d", &p.year, &p.mon, &p.day, &p.hour, &p.min,
                    &p.sec, &sign, &oh, &om) == 9) {
      p.gmtoff = (sign == '-' ? -1L : 1L) * (oh * 3600L + om * 60L);
    }
    return p;
  };
  if (valid_ && s >= minuteStart_ && s < minuteStart_ + kMinute && cached_.sec + (s - minuteStart_) < 60) {
    Parts p = cached_;
    p.sec += static_cast<int>(s - minuteStart_);
    return p;
  }
  long long start = s - ((s % kMinute) + kMinute) % kMinute;
  Parts first = convert(start);
  Parts last = convert(start + kMinute - 1);
  // Reuse the conversion for the rest of the minute only when the zone
  // offset does not change inside it.
  valid_ = first.gmtoff == last.gmtoff;
  minuteStart_ = start;
  cached_ = first;
  if (valid_ && cached_.sec + (s - start) < 60) {
    Parts p = cached_;
    p.sec += static_cast<int>(s - start);
    return p;
  }
  return convert(s);
}

void LocalTimeCache::AppendTime(std::string& out, TimePoint t) {
  Parts p = get(t);
  int parts[6] = {p.year, p.mon, p.day, p.hour, p.min, p.sec};
  char buf[40];
  out.append(buf, putDateTime(buf, parts, ' '));
}

void LocalTimeCache::AppendRFC3339(std::string& out, TimePoint t) {
  Parts p = get(t);
  int parts[6] = {p.year, p.mon, p.day, p.hour, p.min, p.sec};
  char buf[48];
  char* e = putDateTime(buf, parts, 'T');
  if (p.gmtoff == 0) {
    *e++ = 'Z';
  } else {
    long off = p.gmtoff;
    *e++ = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    e = put2(e, static_cast<int>(off / 3600 % 100));
    *e++ = ':';
    e = put2(e, static_cast<int>(off % 3600 / 60));
  }
  out.append(buf, e);
}

}  // namespace pv
