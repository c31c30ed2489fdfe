#pragma once
// Per-client-address token buckets: each address may make `burst` requests
// at once and then one every 60/perMinute seconds.

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace pv::share {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  /// perMinute <= 0 switches the limit off.
  RateLimiter(double perMinute, double burst) : perMinute_(perMinute), burst_(burst) {}

  /// Takes one request from addr's bucket; false when it is empty.
  bool Allow(const std::string& addr, Clock::time_point now = Clock::now());

 private:
  struct Bucket {
    double tokens;
    Clock::time_point last;
  };
  // Buckets kept before full ones are dropped; a full bucket is the same as
  // none, so dropping it changes nothing for its address.
  static constexpr size_t kMaxBuckets = 10000;

  double Refill(Bucket& b, Clock::time_point now) const;

  const double perMinute_;
  const double burst_;
  std::mutex mu_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace pv::share
