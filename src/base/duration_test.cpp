/*
 * Table tests for FormatDuration and ParseDuration, covering every unit, fractions, signs and the
 * int64 extremes, error messages with quoted bytes, and round trips of formatted output.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace pv {
namespace {

using namespace std::chrono_literals;

// Equals 2562047h47m16.854775807s: 2562047×3600 + 47×60 + 16 = 9223372036 seconds.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(FormatDuration, Forms) {
  struct Case {
    Duration d;
    const char* want;
  };
  // Below one second a smaller unit is used with a fraction: 1500ns is written as "1.5µs" from the
  // integer 1 and the fraction .500 with its trailing zeros dropped.
  const Case cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1500ns, "1.5\xc2\xb5s"},
      {1us, "1\xc2\xb5s"},
      {500ms, "500ms"},
      {1000001ns, "1.000001ms"},
      {1500ms, "1.5s"},
      {45s, "45s"},
      {90s, "1m30s"},
      {2h, "2h0m0s"},
      {1h + 1min + 1s + 1ns, "1h1m1.000000001s"},
      {-1500ms, "-1.5s"},
      {-1ns, "-1ns"},
      {-2h, "-2h0m0s"},
      {Duration(kMax), "2562047h47m16.854775807s"},
      {Duration(kMin), "-2562047h47m16.854775808s"},
  };
  // The raw count is streamed so a failure shows which duration went wrong.
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count();
}

TEST(ParseDuration, Accepts) {
  struct Case {
    const char* in;
    Duration want;
  };
  // Either whole or fraction digits are enough for a term, so ".5s" and "5.s" are accepted. A
  // magnitude of 2^63 is accepted only after a minus sign.
  const Case cases[] = {
      {"0", 0ns},
      {"-0", 0ns},
      {"+0", 0ns},
      {"0s", 0ns},
      {"1h30m", 90min},
      {"90s", 90s},
      {"250ms", 250ms},
      {"1.5s", 1500ms},
      {"-1.5h", -90min},
      {"+5s", 5s},
      {".5s", 500ms},
      {"5.s", 5s},
      {"2h45m", 2h + 45min},
      {"1h1m1s", 1h + 1min + 1s},
      {"1.5\xc2\xb5s", 1500ns},  // micro sign
      {"1.5\xce\xbcs", 1500ns},  // Greek mu
      {"1.5us", 1500ns},
      {"10ns", 10ns},
      {"1.004s", 1004ms},
      {"100.00100s", 100001ms},
      // Fractions with more digits than 63 bits hold.
      {"0.100000000000000000000h", 6min},
      {"0.830103483285477580700h", 49min + 48s + 372539827ns},
      {"9223372036854775807ns", Duration(kMax)},
      {"9223372036854775807.5ns", Duration(kMax)},  // a half nanosecond is dropped
      {"2562047h47m16.854775807s", Duration(kMax)},
      {"-9223372036854775808ns", Duration(kMin)},
      {"-2562047h47m16.854775808s", Duration(kMin)},
  };
  for (const Case& c : cases) {
    auto got = ParseDuration(c.in);
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(ParseDuration, Refuses) {
  struct Case {
    std::string in;
    const char* want;
  };
  // "1s d" fails as unknown unit "s d" because a unit runs to the next digit or '.'.
  // "2562047h47m16.854775808s" totals 2^63, which only a negative duration may reach.
  const Case cases[] = {
      {"", "time: invalid duration \"\""},
      {"abc", "time: invalid duration \"abc\""},
      {"-", "time: invalid duration \"-\""},
      {"s", "time: invalid duration \"s\""},
      {".", "time: invalid duration \".\""},
      {"-.", "time: invalid duration \"-.\""},
      {".s", "time: invalid duration \".s\""},
      {"+.s", "time: invalid duration \"+.s\""},
      {"3", "time: missing unit in duration \"3\""},
      {"1s2", "time: missing unit in duration \"1s2\""},
      {"1d", "time: unknown unit \"d\" in duration \"1d\""},
      {"1s d", "time: unknown unit \"s d\" in duration \"1s d\""},
      {"1\xc2\xb5x", "time: unknown unit \"\\xc2\\xb5x\" in duration \"1\\xc2\\xb5x\""},
      {"\x85\x85", "time: invalid duration \"\\x85\\x85\""},
      {"\"1\"s", "time: invalid duration \"\\\"1\\\"s\""},
      {"3000000h", "time: invalid duration \"3000000h\""},
      {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
      {"-9223372036854775809ns", "time: invalid duration \"-9223372036854775809ns\""},
      {"2562047h47m16.854775808s", "time: invalid duration \"2562047h47m16.854775808s\""},
      {"99999999999999999999s", "time: invalid duration \"99999999999999999999s\""},
      // Each term alone is in range; their sum is not.
      {"-9223372036854775808ns9223372036854775808ns",
       "time: invalid duration \"-9223372036854775808ns9223372036854775808ns\""},
      {"9223372036854775807ns1ns", "time: invalid duration \"9223372036854775807ns1ns\""},
      {"2562047h2562047h", "time: invalid duration \"2562047h2562047h\""},
  };
  for (const Case& c : cases) {
    auto got = ParseDuration(c.in);
    // gtest evaluates the streamed message only when the assertion fails, and then got holds a
    // value.
    ASSERT_FALSE(got.has_value()) << c.in << " gave " << got->count();
    EXPECT_EQ(got.error().Message(), c.want) << c.in;
  }
}

TEST(ParseDuration, RoundTripsFormattedForms) {
  // Each value must survive formatting and parsing unchanged, including both int64 extremes.
  for (Duration d : std::initializer_list<Duration>{0ns, 1ns, 1500ns, 250ms, 1500ms, 90s, 2h, 1h + 1min + 1s + 1ns, -1500ms, Duration(kMax),
                     Duration(kMin)}) {
    auto got = ParseDuration(FormatDuration(d));
    ASSERT_TRUE(got.has_value()) << FormatDuration(d);
    EXPECT_EQ(*got, d);
  }
}

}  // namespace
}  // namespace pv
