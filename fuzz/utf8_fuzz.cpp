// UTF-8 decoding and repair over any bytes, checked against the standard's
// table of well-formed sequences (Unicode 15, table 3-7): repair keeps every
// well-formed sequence and puts one U+FFFD in place of each byte that does
// not start one.

#include <string>

#include "base/text.h"
#include "fuzz_check.h"

namespace {

// Length of the well-formed sequence at s[i] by table 3-7, or 0.
size_t WellFormed(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0x100u; };
  auto in = [](unsigned v, unsigned lo, unsigned hi) { return v >= lo && v <= hi; };
  unsigned c = b(i);
  if (c <= 0x7F) return 1;
  if (in(c, 0xC2, 0xDF)) return in(b(i + 1), 0x80, 0xBF) ? 2 : 0;
  unsigned lo = 0x80, hi = 0xBF;
  size_t n;
  if (c == 0xE0) lo = 0xA0, n = 3;
  else if (in(c, 0xE1, 0xEC) || in(c, 0xEE, 0xEF)) n = 3;
  else if (c == 0xED) hi = 0x9F, n = 3;
  else if (c == 0xF0) lo = 0x90, n = 4;
  else if (in(c, 0xF1, 0xF3)) n = 4;
  else if (c == 0xF4) hi = 0x8F, n = 4;
  else return 0;
  if (!in(b(i + 1), lo, hi)) return 0;
  for (size_t k = 2; k < n; k++) {
    if (!in(b(i + k), 0x80, 0xBF)) return 0;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view s = pv::fuzz::Text(data, size);

  std::string want;
  bool valid = true;
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); chars++) {
    size_t n = WellFormed(s, i);
    size_t width = 99;
    char32_t r = pv::DecodeUtf8(s, i, width);
    PV_FUZZ_CHECK(width == n);
    if (n == 0) {
      PV_FUZZ_CHECK(r == 0);
      want += "\xEF\xBF\xBD";
      valid = false;
      i++;
    } else {
      want.append(s.substr(i, n));
      i += n;
    }
  }
  PV_FUZZ_CHECK(pv::IsValidUtf8(s) == valid);
  PV_FUZZ_CHECK(pv::CharCount(s) == chars);

  std::string fixed = pv::ToValidUtf8(s);
  PV_FUZZ_CHECK(fixed == want);
  PV_FUZZ_CHECK(pv::IsValidUtf8(fixed));
  PV_FUZZ_CHECK(pv::ToValidUtf8(fixed) == fixed);

  std::string padded = pv::PadRight(s, 40);
  PV_FUZZ_CHECK(padded.starts_with(s));
  PV_FUZZ_CHECK(pv::CharCount(padded) == std::max<size_t>(chars, 40));
  return 0;
}
