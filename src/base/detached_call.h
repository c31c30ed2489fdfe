#pragma once
// A blocking call that cannot be interrupted (the system resolver), waited
// for with a time limit. The call runs on a detached thread that shares
// only a one-slot hand-over with the caller, so when the caller stops
// waiting the thread finishes on its own and its answer is dropped with
// the slot. The host-name lookups and the connect probe's name resolution
// both wait this way.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/error.h"

namespace pv {

/// Runs work() on a detached thread and waits for its answer until `until`
/// (nullopt: no limit). Nothing when the time runs out first; an error when
/// no thread could be started. `work` moves to the thread and must own all
/// it uses (copies or shared_ptrs, never the caller's stack).
template <class T, class Work>
Result<std::optional<T>> CallDetached(Work work, std::optional<std::chrono::steady_clock::time_point> until) {
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<T> answer;
  };
  auto slot = std::make_shared<Slot>();
  try {
    std::thread([slot, work = std::move(work)]() mutable {
      T answer = work();
      {
        std::lock_guard lock(slot->mu);
        slot->answer = std::move(answer);
      }
      slot->cv.notify_all();
    }).detach();
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  std::unique_lock lock(slot->mu);
  auto answered = [&] { return slot->answer.has_value(); };
  if (until) {
    if (!slot->cv.wait_until(lock, *until, answered)) return std::optional<T>();
  } else {
    slot->cv.wait(lock, answered);
  }
  return std::move(slot->answer);
}

}  // namespace pv
