/*
 * Checks the time texts against one fixed instant under chosen time zones. TimeZoneTest saves TZ
 * before each test and restores it afterwards, calling tzset so the C library reads the zone
 * again. Each case switches the zone with Use before it formats, so formatting must follow the
 * current TZ rather than a zone read once. The last test runs in whatever zone the process has, so
 * it checks only the shape of the clock text.
 */
#include "base/timefmt.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <regex>
#include <string>

namespace pv {
namespace {

using namespace std::chrono_literals;

// 2026-03-14 13:45:07.9 UTC.
const TimePoint kWhen = TimePoint(std::chrono::sys_days(std::chrono::year(2026) / 3 / 14).time_since_epoch()) +
                        13h + 45min + 7s + 900ms;

// Sets TZ for one test and restores it afterwards.
class TimeZoneTest : public testing::Test {
 protected:
  void SetUp() override {
    // Remembering whether TZ was set at all lets TearDown unset it, rather than leave an empty
    // value behind.
    if (const char* tz = getenv("TZ")) old_ = tz, had_ = true;
  }
  void TearDown() override {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  static void Use(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

TEST_F(TimeZoneTest, RFC3339WithZoneOffset) {
  struct Case {
    const char* tz;
    const char* want;
  };
  // POSIX zone strings give the offset west of UTC, so "-05:30" is east.
  const Case cases[] = {
      {"UTC", "2026-03-14T13:45:07Z"},
      {"UTC0", "2026-03-14T13:45:07Z"},
      {"XST-05:30", "2026-03-14T19:15:07+05:30"},
      {"XST+3", "2026-03-14T10:45:07-03:00"},
      {"XST-14", "2026-03-15T03:45:07+14:00"},
      {"XST+0:45", "2026-03-14T13:00:07-00:45"},
  };
  for (const Case& c : cases) {
    Use(c.tz);
    // The 900 ms of kWhen are dropped, not rounded: under UTC, 13:45:07.9 shows as 13:45:07.
    EXPECT_EQ(FormatRFC3339(kWhen), c.want) << c.tz;
  }
}

TEST_F(TimeZoneTest, ClockAndLayoutUseLocalTime) {
  Use("XST-02");
  EXPECT_EQ(FormatClock(kWhen), "15:45:07");
  EXPECT_EQ(FormatLocal(kWhen, "%Y%m%d-%H%M%S"), "20260314-154507");
  Use("UTC");
  EXPECT_EQ(FormatClock(kWhen), "13:45:07");
}

TEST(TimeFmt, ClockShapeNow) {
  EXPECT_TRUE(std::regex_match(FormatClock(Now()), std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]")));
}

}  // namespace
}  // namespace pv
