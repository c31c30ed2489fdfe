#include "base/duration.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace pv {
namespace {

// Writes v/10^prec into the tail of buf as a fraction, dropping trailing
// zeros; returns the new start and leaves v as the integer part.
size_t FmtFrac(char* buf, size_t w, uint64_t& v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; i++) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

size_t FmtInt(char* buf, size_t w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

// Quotes s for an error message: bytes outside printable ASCII are written
// as \xNN, quotes and backslashes are escaped.
std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || c < ' ') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

// Magnitudes up to 2^63 are accepted so that the most negative duration
// parses; a positive one must stay below it.
constexpr uint64_t kMagnitudeLimit = uint64_t{1} << 63;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The whole number at the start of a duration term, taken off text (any:
// there was at least one digit); nothing when it passes kMagnitudeLimit.
struct Digits {
  uint64_t value = 0;
  bool any = false;
};

std::optional<Digits> TakeInteger(std::string_view& text) {
  Digits d;
  bool overflow = false;
  size_t i = 0;
  for (; i < text.size() && IsDigit(text[i]); i++) {
    if (d.value > kMagnitudeLimit / 10) overflow = true;
    d.value = d.value * 10 + static_cast<uint64_t>(text[i] - '0');
    if (d.value > kMagnitudeLimit) overflow = true;
  }
  if (overflow) return std::nullopt;
  d.any = i > 0;
  text.remove_prefix(i);
  return d;
}

// The fraction after a '.', taken off text: value / scale.
struct Fraction {
  uint64_t value = 0;
  double scale = 1;
  bool any = false;
};

Fraction TakeFraction(std::string_view& text) {
  Fraction f;
  if (text.empty() || text[0] != '.') return f;
  text.remove_prefix(1);
  size_t j = 0;
  bool full = false;
  for (; j < text.size() && IsDigit(text[j]); j++) {
    // Digits beyond what 63 bits hold are dropped: they are far below a
    // nanosecond.
    if (full) continue;
    if (f.value > (kMagnitudeLimit - 1) / 10) {
      full = true;
      continue;
    }
    uint64_t y = f.value * 10 + static_cast<uint64_t>(text[j] - '0');
    if (y > kMagnitudeLimit) {
      full = true;
      continue;
    }
    f.value = y;
    f.scale *= 10;
  }
  f.any = j > 0;
  text.remove_prefix(j);
  return f;
}

// The unit name up to the next digit or '.', taken off text.
std::string_view TakeUnit(std::string_view& text) {
  size_t k = 0;
  while (k < text.size() && text[k] != '.' && !IsDigit(text[k])) k++;
  std::string_view unit = text.substr(0, k);
  text.remove_prefix(k);
  return unit;
}

struct Unit {
  std::string_view name;
  uint64_t nanos;
};

constexpr Unit kUnits[] = {
    {"ns", 1},
    {"us", 1000},
    {"\xc2\xb5s", 1000},  // micro sign
    {"\xce\xbcs", 1000},  // Greek mu
    {"ms", 1000000},
    {"s", 1000000000ULL},
    {"m", 60ULL * 1000000000ULL},
    {"h", 3600ULL * 1000000000ULL},
};

std::optional<uint64_t> UnitNanos(std::string_view name) {
  for (const Unit& u : kUnits) {
    if (u.name == name) return u.nanos;
  }
  return std::nullopt;
}

}  // namespace

std::string FormatDuration(Duration d) {
  char buf[32];
  size_t w = sizeof buf;
  int64_t n = d.count();
  bool neg = n < 0;
  uint64_t u = neg ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);

  if (u < 1000000000ULL) {
    // Below one second: a smaller unit with a fraction.
    int prec;
    w--;
    buf[w] = 's';
    w--;
    if (u == 0) return "0s";
    if (u < 1000ULL) {
      prec = 0;
      buf[w] = 'n';
    } else if (u < 1000000ULL) {
      // "µ" is two bytes in UTF-8.
      prec = 3;
      w--;
      buf[w] = '\xc2';
      buf[w + 1] = '\xb5';
    } else {
      prec = 6;
      buf[w] = 'm';
    }
    w = FmtFrac(buf, w, u, prec);
    w = FmtInt(buf, w, u);
  } else {
    buf[--w] = 's';
    w = FmtFrac(buf, w, u, 9);
    w = FmtInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = FmtInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = FmtInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

Result<Duration> ParseDuration(std::string_view text) {
  const std::string_view orig = text;
  auto invalid = [&] { return Fail("time: invalid duration " + Quote(orig)); };
  bool neg = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    neg = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text == "0") return Duration(0);
  if (text.empty()) return invalid();

  const uint64_t limit = kMagnitudeLimit;
  uint64_t total = 0;
  // Terms like "1.5h" one after another; each adds its nanoseconds.
  while (!text.empty()) {
    auto whole = TakeInteger(text);
    if (!whole) return invalid();
    Fraction frac = TakeFraction(text);
    if (!whole->any && !frac.any) return invalid();
    std::string_view unit = TakeUnit(text);
    if (unit.empty()) return Fail("time: missing unit in duration " + Quote(orig));
    auto mult = UnitNanos(unit);
    if (!mult) return Fail("time: unknown unit " + Quote(unit) + " in duration " + Quote(orig));
    uint64_t v = whole->value;
    if (v > limit / *mult) return invalid();
    v *= *mult;
    if (frac.value > 0) {
      v += static_cast<uint64_t>(static_cast<double>(frac.value) * (static_cast<double>(*mult) / frac.scale));
      if (v > limit) return invalid();
    }
    // Checked before adding: two terms of 2^63 would wrap to 0.
    if (v > limit - total) return invalid();
    total += v;
  }
  if (neg) return Duration(static_cast<int64_t>(0 - total));
  if (total > limit - 1) return invalid();
  return Duration(static_cast<int64_t>(total));
}

}  // namespace pv
