// Duration parsing over any text, checked against a reference that reads
// the same grammar with 128-bit integers: a text is accepted exactly when it
// is well formed and its value fits in 64 bits, and the value lies within
// what the whole-number parts and the fractions allow. Every accepted value
// also survives FormatDuration and a second parse unchanged.

#include <string>

#include "base/duration.h"
#include "fuzz_check.h"

namespace {

using i128 = __int128;
constexpr i128 kTwo63 = i128{1} << 63;
// Values are held at a cap far past any 64-bit value, low enough that a
// capped number times the largest unit (3.6e12 < 2^42) still fits.
constexpr i128 kCap = i128{1} << 80;

i128 Capped(i128 v) { return v > kCap ? kCap : v; }

struct Reference {
  bool wellFormed = false;
  bool negative = false;
  i128 low = 0;   // the sum of the whole-number parts times their units
  i128 high = 0;  // the same with every part one unit larger (its fraction)
};

Reference Read(std::string_view s) {
  Reference r;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    r.negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") {
    r.wellFormed = true;
    return r;
  }
  if (s.empty()) return r;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (!s.empty()) {
    i128 whole = 0;
    size_t i = 0;
    for (; i < s.size() && digit(s[i]); i++) whole = Capped(whole * 10 + (s[i] - '0'));
    size_t digits = i;
    s.remove_prefix(i);
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      while (j < s.size() && digit(s[j])) j++;
      digits += j;
      s.remove_prefix(j);
    }
    if (digits == 0) return r;
    size_t k = 0;
    while (k < s.size() && s[k] != '.' && !digit(s[k])) k++;
    std::string_view unit = s.substr(0, k);
    s.remove_prefix(k);
    i128 mult;
    if (unit == "ns") mult = 1;
    else if (unit == "us" || unit == "\xc2\xb5s" || unit == "\xce\xbcs") mult = 1000;
    else if (unit == "ms") mult = 1000000;
    else if (unit == "s") mult = 1000000000;
    else if (unit == "m") mult = i128{60} * 1000000000;
    else if (unit == "h") mult = i128{3600} * 1000000000;
    else return r;
    i128 lo = Capped(whole * mult), hi = Capped((whole + 1) * mult);
    r.low = Capped(r.low + lo);
    r.high = Capped(r.high + hi);
  }
  r.wellFormed = true;
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = pv::fuzz::Text(data, size);
  Reference ref = Read(text);
  auto d = pv::ParseDuration(text);

  const i128 most = ref.negative ? kTwo63 : kTwo63 - 1;
  if (!ref.wellFormed || ref.low > most) {
    PV_FUZZ_CHECK(!d);
  } else if (ref.high <= most) {
    PV_FUZZ_CHECK(d.has_value());
  }
  if (!d) {
    PV_FUZZ_CHECK(d.error().Message().starts_with("time: "));
    return 0;
  }
  i128 v = d->count();
  i128 magnitude = v < 0 ? -v : v;
  PV_FUZZ_CHECK(magnitude >= ref.low && magnitude <= ref.high);
  PV_FUZZ_CHECK(v == 0 || (v < 0) == ref.negative);

  std::string shown = pv::FormatDuration(*d);
  auto again = pv::ParseDuration(shown);
  PV_FUZZ_CHECK(again.has_value());
  PV_FUZZ_CHECK(*again == *d);
  return 0;
}
