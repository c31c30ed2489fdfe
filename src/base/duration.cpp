#include "base/duration.h"

#include <cstdint>
#include <limits>

namespace pv {
namespace {

// Writes v/10^prec into the tail of buf as a fraction, dropping trailing
// zeros; returns the new start and leaves v as the integer part.
size_t fmtFrac(char* buf, size_t w, uint64_t& v, int prec) {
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

size_t fmtInt(char* buf, size_t w, uint64_t v) {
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
std::string quote(std::string_view s) {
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
    w = fmtFrac(buf, w, u, prec);
    w = fmtInt(buf, w, u);
  } else {
    buf[--w] = 's';
    w = fmtFrac(buf, w, u, 9);
    w = fmtInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = fmtInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = fmtInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

Result<Duration> ParseDuration(std::string_view text) {
  const std::string_view orig = text;
  auto invalid = [&] { return Fail("time: invalid duration " + quote(orig)); };
  bool neg = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    neg = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text == "0") return Duration(0);
  if (text.empty()) return invalid();

  // Magnitudes up to 2^63 are accepted so that the most negative duration
  // parses; a positive one must stay below it.
  const uint64_t limit = uint64_t{1} << 63;
  uint64_t total = 0;
  while (!text.empty()) {
    uint64_t v = 0;
    bool overflow = false;
    size_t i = 0;
    // Integer part.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
      if (v > limit / 10) overflow = true;
      v = v * 10 + static_cast<uint64_t>(text[i] - '0');
      if (v > limit) overflow = true;
    }
    if (overflow) return invalid();
    bool pre = i > 0;
    text.remove_prefix(i);
    // Fraction.
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!text.empty() && text[0] == '.') {
      text.remove_prefix(1);
      size_t j = 0;
      bool fracOverflow = false;
      for (; j < text.size() && text[j] >= '0' && text[j] <= '9'; j++) {
        // Digits beyond what 63 bits hold are dropped: they are far below
        // a nanosecond.
        if (fracOverflow) continue;
        if (f > (limit - 1) / 10) {
          fracOverflow = true;
          continue;
        }
        uint64_t y = f * 10 + static_cast<uint64_t>(text[j] - '0');
        if (y > limit) {
          fracOverflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = j > 0;
      text.remove_prefix(j);
    }
    if (!pre && !post) return invalid();
    // Unit.
    size_t k = 0;
    while (k < text.size() && text[k] != '.' && !(text[k] >= '0' && text[k] <= '9')) k++;
    if (k == 0) return Fail("time: missing unit in duration " + quote(orig));
    std::string_view unit = text.substr(0, k);
    text.remove_prefix(k);
    uint64_t mult;
    if (unit == "ns") mult = 1;
    else if (unit == "us" || unit == "\xc2\xb5s" || unit == "\xce\xbcs") mult = 1000;
    else if (unit == "ms") mult = 1000000;
    else if (unit == "s") mult = 1000000000ULL;
    else if (unit == "m") mult = 60ULL * 1000000000ULL;
    else if (unit == "h") mult = 3600ULL * 1000000000ULL;
    else return Fail("time: unknown unit " + quote(unit) + " in duration " + quote(orig));
    if (v > limit / mult) return invalid();
    v *= mult;
    if (f > 0) {
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(mult) / scale));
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
