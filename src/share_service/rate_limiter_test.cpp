#include "share_service/rate_limiter.h"

#include <gtest/gtest.h>

namespace pv::share {
namespace {

using namespace std::chrono_literals;

TEST(RateLimiter, BurstThenOneAtTheRateAndAddressesApart) {
  RateLimiter lim(6, 3);  // one every 10 s after a burst of 3
  auto t0 = RateLimiter::Clock::time_point{} + 1h;
  for (int i = 0; i < 3; i++) EXPECT_TRUE(lim.Allow("a", t0)) << i;
  EXPECT_FALSE(lim.Allow("a", t0));
  EXPECT_TRUE(lim.Allow("b", t0));  // another address has its own bucket
  EXPECT_FALSE(lim.Allow("a", t0 + 9s));
  EXPECT_TRUE(lim.Allow("a", t0 + 10s));
  EXPECT_FALSE(lim.Allow("a", t0 + 10s));
  // A long pause refills to the burst, no further.
  for (int i = 0; i < 3; i++) EXPECT_TRUE(lim.Allow("a", t0 + 1h)) << i;
  EXPECT_FALSE(lim.Allow("a", t0 + 1h));
}

TEST(RateLimiter, ZeroRateMeansNoLimit) {
  RateLimiter lim(0, 0);
  for (int i = 0; i < 100; i++) EXPECT_TRUE(lim.Allow("a"));
}

}  // namespace
}  // namespace pv::share
