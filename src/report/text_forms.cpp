#include "report/text_forms.h"

#include <fmt/format.h>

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
    fmt::format_to(std::back_inserter(out), "{:.{}f}", v, prec);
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

// Two-digit and four-digit zero-padded numbers without printf's overhead.
void put2(std::string& out, int v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

void putYear(std::string& out, int y) {
  if (y >= 0 && y <= 9999) {
    put2(out, y / 100);
    put2(out, y % 100);
  } else {
    fmt::format_to(std::back_inserter(out), "{:04d}", y);
  }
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
  putYear(out, p.year);
  out += '-';
  put2(out, p.mon);
  out += '-';
  put2(out, p.day);
  out += ' ';
  put2(out, p.hour);
  out += ':';
  put2(out, p.min);
  out += ':';
  put2(out, p.sec);
}

void LocalTimeCache::AppendRFC3339(std::string& out, TimePoint t) {
  Parts p = get(t);
  putYear(out, p.year);
  out += '-';
  put2(out, p.mon);
  out += '-';
  put2(out, p.day);
  out += 'T';
  put2(out, p.hour);
  out += ':';
  put2(out, p.min);
  out += ':';
  put2(out, p.sec);
  if (p.gmtoff == 0) {
    out += 'Z';
    return;
  }
  long off = p.gmtoff;
  out += off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  put2(out, static_cast<int>(off / 3600));
  out += ':';
  put2(out, static_cast<int>(off % 3600 / 60));
}

}  // namespace pv
