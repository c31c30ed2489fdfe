#include "base/safe_text.h"

#include "base/text.h"

namespace pv {
namespace {

bool IsControl(char32_t r) {
  if (r < 0x20) return r != '\t';
  if (r == 0x7F) return true;
  if (r >= 0x80 && r <= 0x9F) return true;
  // Embeddings and overrides (LRE, RLE, PDF, LRO, RLO) and the isolates
  // (LRI, RLI, FSI, PDI).
  return (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069);
}

}  // namespace

size_t UnsafeLen(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c >= 0x20 && c < 0x7F) return 0;  // the common case: printable ASCII
  size_t width;
  char32_t r = DecodeUtf8(s, i, width);
  if (width == 0) return 1;  // not valid UTF-8: one byte at a time
  return IsControl(r) ? width : 0;
}

bool IsSafeText(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (UnsafeLen(s, i) != 0) return false;
    size_t width;
    DecodeUtf8(s, i, width);
    i += width;
  }
  return true;
}

void AppendSafeText(std::string& out, std::string_view s) {
  size_t start = 0;
  for (size_t i = 0; i < s.size();) {
    if (size_t n = UnsafeLen(s, i); n != 0) {
      out.append(s.substr(start, i - start));
      out += kStandIn;
      i += n;
      start = i;
      continue;
    }
    size_t width;
    DecodeUtf8(s, i, width);
    i += width;
  }
  out.append(s.substr(start));
}

std::string SafeText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendSafeText(out, s);
  return out;
}

std::string EchoText(std::string_view s, size_t maxChars) {
  // Cut first (counting an invalid byte as one character, as its stand-in
  // will be), so that a long answer is not copied whole just to be cut.
  if (CharCount(s) <= maxChars) return SafeText(s);
  size_t keep = maxChars == 0 ? 0 : maxChars - 1;
  size_t i = 0;
  for (size_t n = 0; n < keep && i < s.size(); n++) {
    size_t width;
    DecodeUtf8(s, i, width);
    i += width == 0 ? 1 : width;
  }
  std::string out = SafeText(s.substr(0, i));
  if (maxChars > 0) out += "\u2026";
  return out;
}

}  // namespace pv
