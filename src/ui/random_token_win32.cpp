// rand_s draws from the system's cryptographic generator (RtlGenRandom) and
// lives in msvcrt, which the program already imports.
#define _CRT_RAND_S
#include <stdlib.h>

#include "ui/random_token.h"

namespace pv {

Result<std::string> RandomHex(std::size_t bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (std::size_t i = 0; i < bytes; i += 4) {
    unsigned int word = 0;
    if (rand_s(&word) != 0) return Fail("rand_s failed");
    for (std::size_t k = 0; k < 4 && i + k < bytes; ++k) {
      unsigned char b = static_cast<unsigned char>(word >> (8 * k));
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

}  // namespace pv
