/*
 * UTF-8 decoding and the helpers built on it (counting, padding, validating, repairing), plus
 * ASCII trimming, lowering and joining, and the host:port writer. Each UTF-8 walk calls DecodeUtf8
 * and steps one byte past an invalid sequence, so any input is walked to its end.
 */
#include "base/text.h"

#include <cstdint>

namespace pv {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
size_t SeqLen(std::string_view s, size_t i) {
  size_t width;
  DecodeUtf8(s, i, width);
  return width;
}

}  // namespace

char32_t DecodeUtf8(std::string_view s, size_t i, size_t& width) {
  // Precondition: i < s.size(), since s[i] is read unchecked.
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  width = 0;
  size_t n;
  char32_t r;
  if (c < 0x80) {
    width = 1;
    return c;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2;
    r = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    r = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    r = c & 0x07;
  } else {
    // A continuation byte (10xxxxxx) or a byte of 0xF8 and above cannot start a sequence.
    return 0;
  }
  // A sequence cut off by the end of the text is invalid; this check keeps the loop from reading
  // past s.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; k++) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    // Example C3 A9: r starts at 0x03, then (0x03 << 6) | 0x29 gives 0xE9, with width 2.
    r = (r << 6) | (b(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values beyond U+10FFFF are invalid.
  if ((n == 2 && r < 0x80) || (n == 3 && r < 0x800) || (n == 4 && r < 0x10000)) return 0;
  if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) return 0;
  width = n;
  return r;
}

size_t CharCount(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size();) {
    size_t n = SeqLen(s, i);
    // An invalid byte advances by one and counts as one character, matching the one U+FFFD per
    // byte that ToValidUtf8 writes.
    i += n == 0 ? 1 : n;
    count++;
  }
  return count;
}

std::string PadRight(std::string_view s, size_t width) {
  std::string out(s);
  size_t n = CharCount(s);
  // Texts already at or past width come back uncut.
  if (n < width) out.append(width - n, ' ');
  return out;
}

bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = SeqLen(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string ToValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = SeqLen(s, i);
    if (n == 0) {
      // One U+FFFD per invalid byte, so \xe2\x80 becomes two.
      out += "\xEF\xBF\xBD";
      i++;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}

std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); i++) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

std::string_view TrimTrailingSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  std::string out;
  out.reserve(host.size() + port.size() + 3);
  // Any colon makes the host count as IPv6 and be bracketed; nothing else about the host is
  // checked.
  bool bracket = host.find(':') != std::string_view::npos;
  if (bracket) out += '[';
  out += host;
  if (bracket) out += ']';
  out += ':';
  out += port;
  return out;
}

std::string JoinHostPort(std::string_view host, uint16_t port) { return JoinHostPort(host, std::to_string(port)); }

}  // namespace pv
