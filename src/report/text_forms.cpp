#include "report/text_forms.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "base/digit_pairs.h"

namespace pv {
namespace {

// An unsigned decimal; the pair table for the small values of every row.
char* PutUnsigned(char* p, unsigned long long n) {
  if (n < 10) {
    *p = static_cast<char>('0' + n);
    return p + 1;
  }
  if (n < 100) {
    std::memcpy(p, kDigitPairs.text + 2 * n, 2);
    return p + 2;
  }
  if (n < 1000) {
    *p = static_cast<char>('0' + n / 100);
    std::memcpy(p + 1, kDigitPairs.text + 2 * (n % 100), 2);
    return p + 3;
  }
  return std::to_chars(p, p + kIntRoom, n).ptr;
}

}  // namespace

char* PutFixed(char* p, double v, int prec) {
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
      if (prec != 1) return PutUnsigned(p, n);
      p = PutUnsigned(p, n / 10);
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

void AppendFixed(std::string& out, double v, int prec) {
  if (prec == 0 || prec == 1) {
    char buf[kFixedRoom];
    out.append(buf, PutFixed(buf, v, prec));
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

std::string FmtFixed(double v, int prec) {
  std::string out;
  AppendFixed(out, v, prec);
  return out;
}

std::string FmtTime(TimePoint t) { return FormatLocal(t, "%Y-%m-%d %H:%M:%S"); }

std::string FmtDur(Duration d) {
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

std::string FmtRTT(double ms) {
  if (ms < 0) return "\xE2\x80\x94";  // em dash
  return FmtFixed(ms, 0);
}

std::string_view LiveStr(const Sample& s) {
  if (!s.LiveIsLive) return "\xE2\x80\x94";
  return *s.LiveIsLive ? "yes" : "no";
}

}  // namespace pv
