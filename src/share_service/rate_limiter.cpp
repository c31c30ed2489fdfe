#include "share_service/rate_limiter.h"

#include <algorithm>

namespace pv::share {

double RateLimiter::Refill(Bucket& b, Clock::time_point now) const {
  double minutes = std::chrono::duration<double>(now - b.last).count() / 60.0;
  if (minutes > 0) {
    b.tokens = std::min(burst_, b.tokens + minutes * perMinute_);
    b.last = now;
  }
  return b.tokens;
}

bool RateLimiter::Allow(const std::string& addr, Clock::time_point now) {
  if (perMinute_ <= 0) return true;
  std::lock_guard lock(mu_);
  if (buckets_.size() >= kMaxBuckets) {
    for (auto it = buckets_.begin(); it != buckets_.end();)
      it = Refill(it->second, now) >= burst_ ? buckets_.erase(it) : std::next(it);
  }
  auto [it, fresh] = buckets_.try_emplace(addr, Bucket{burst_, now});
  Bucket& b = it->second;
  if (!fresh) Refill(b, now);
  // Refills in several steps add up with rounding error; a millionth of a
  // request is no reason to refuse one.
  if (b.tokens < 1.0 - 1e-6) return false;
  b.tokens = std::max(0.0, b.tokens - 1.0);
  return true;
}

}  // namespace pv::share
