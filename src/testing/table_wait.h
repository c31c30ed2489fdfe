#pragma once
// Waiting for the system's TCP table to show a change: the kernel updates
// byte counters and closes connections asynchronously, so a test reads the
// table again until what it expects is there, for a bounded time.

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "discover/conn.h"

namespace pv::testing {

/// Reads the table with `read` until pred holds, at most `limit`. Returns
/// the reading that satisfied pred, else the last one; a failed read is a
/// test failure and gives an empty list.
inline std::vector<Conn> WaitForTable(const std::function<Result<std::vector<Conn>>()>& read,
                                      const std::function<bool(const std::vector<Conn>&)>& pred,
                                      std::chrono::milliseconds limit = std::chrono::seconds(5),
                                      std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
  std::vector<Conn> last;
  auto end = std::chrono::steady_clock::now() + limit;
  do {
    auto snap = read();
    if (!snap) {
      ADD_FAILURE() << "snapshot: " << snap.error().Message();
      return {};
    }
    last = std::move(*snap);
    if (pred(last)) return last;
    std::this_thread::sleep_for(step);
  } while (std::chrono::steady_clock::now() < end);
  return last;
}

}  // namespace pv::testing
