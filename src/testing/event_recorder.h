#pragma once
// Collects the events a hub hands out, for tests that wait for one: the
// hub calls Add from its streams' threads, the test waits on the others.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "monitor/records.h"

namespace pv::testing {

class EventRecorder {
 public:
  void Add(const std::string& key, const Event& ev) {
    {
      std::lock_guard lk(mu_);
      got_.emplace_back(key, ev);
    }
    cv_.notify_all();
  }
  /// Events of this kind so far, from any stream.
  int Count(const std::string& kind) {
    std::lock_guard lk(mu_);
    return CountLocked(kind, nullptr);
  }
  /// Waits at most limit until n events of this kind have come.
  bool WaitFor(const std::string& kind, int n, std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return CountLocked(kind, nullptr) >= n; });
  }
  /// Waits at most limit for an event of this kind from the stream key.
  bool WaitFor(const std::string& kind, const std::string& key, std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return CountLocked(kind, &key) > 0; });
  }
  /// Every event so far with its stream key, in arrival order.
  std::vector<std::pair<std::string, Event>> All() {
    std::lock_guard lk(mu_);
    return got_;
  }

 private:
  int CountLocked(const std::string& kind, const std::string* key) const {
    int n = 0;
    for (const auto& [k, e] : got_) n += e.Kind == kind && (!key || k == *key);
    return n;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, Event>> got_;
};

}  // namespace pv::testing
