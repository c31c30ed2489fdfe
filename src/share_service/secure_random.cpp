/*
 * Reads kernel randomness with getrandom and turns it into URL-safe text. NewToken encodes 24
 * random bytes with Base64Url into 32 characters. IsTokenShape checks text against that length and
 * alphabet, and SameSecret compares secrets without stopping at the first difference.
 */
#include "share_service/secure_random.h"

#include <errno.h>
#include <string.h>
#include <sys/random.h>

#include <fmt/format.h>

namespace pv::share {
namespace {
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr size_t kTokenBytes = 24;  // 192 bits
constexpr size_t kTokenChars = 32;  // 24 bytes in base64
}  // namespace

Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop keeps
  // filling from got and retries on EINTR.
  while (got < n) {
    ssize_t r = getrandom(out.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Fail(fmt::format("getrandom: {}", strerror(errno)));
    }
    got += static_cast<size_t>(r);
  }
  return out;
}

std::string Base64Url(std::string_view bytes) {
  std::string out;
  // Capacity is the unpadded length, 4 characters per 3 bytes rounded up: 24 bytes give 32, 1 byte
  // gives 2.
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  auto b = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form one 24-bit group, read out as four 6-bit indexes from the top: bytes 0,0,1
    // give v = 1, indexes 0,0,0,1 and text "AAAB".
    unsigned v = b(i) << 16 | b(i + 1) << 8 | b(i + 2);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  // One leftover byte yields two characters and two leftover bytes yield three, with no '='
  // padding.
  if (bytes.size() - i == 1) {
    unsigned v = b(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (bytes.size() - i == 2) {
    unsigned v = b(i) << 16 | b(i + 1) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

Result<std::string> NewToken() {
  auto raw = RandomBytes(kTokenBytes);
  if (!raw) return Fail(raw.error());
  return Base64Url(*raw);
}

bool IsTokenShape(std::string_view text) {
  if (text.size() != kTokenChars) return false;
  for (char c : text)
    if (kAlphabet.find(c) == std::string_view::npos) return false;
  return true;
}

bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // OR-ing every XOR runs the loop over the whole length whatever the content; only a length
  // mismatch returns early.
  for (size_t i = 0; i < a.size(); i++) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace pv::share
