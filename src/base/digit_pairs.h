#pragma once
// "00" to "99" in one table, for writing two digits at once without
// printf's overhead (the report's rows write several per line).

namespace pv {

struct DigitPairs {
  char text[200] = {};
  constexpr DigitPairs() {
    for (int i = 0; i < 100; i++) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
inline constexpr DigitPairs kDigitPairs;

}  // namespace pv
