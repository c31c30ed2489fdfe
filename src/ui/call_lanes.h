#pragma once
// Runs the page's calls on the controller away from the face's own thread
// (the GTK main loop, or the browser face's HTTP threads), so that a Stop
// that uploads for up to a minute never freezes the window.
//
// Two lanes, each a thread of its own that runs its calls one at a time in
// the order they came: status polls on one, every other operation on the
// other. A status poll only reads, so it answers while a Stop or a Scan is
// still running; the operations keep the order in which the page made them.
// A poll may overtake an operation, never the other way round: an
// operation waits until the polls made before it have been answered, so a
// poll sent before a Start can never arrive after the Start's answer and
// tell the page that nothing is being monitored.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "base/dispatcher.h"
#include "ui/controller.h"

namespace pv {

class CallLanes {
 public:
  /// ok and the JSON text of the result, or false and the error text.
  using Done = std::function<void(bool ok, std::string text)>;

  /// The controller must outlive the lanes.
  explicit CallLanes(UiController& controller);
  /// Closes, lets a call that is running finish, answers the queued ones
  /// without running them, and joins both threads.
  ~CallLanes();
  CallLanes(const CallLanes&) = delete;
  CallLanes& operator=(const CallLanes&) = delete;

  /// Queues one bound call; done runs on the lane's thread once it ends.
  void Submit(std::string name, nlohmann::json args, Done done);
  /// From now on calls are answered with kClosed instead of run.
  void Close();

  static constexpr const char* kClosed = "the window is closing";

 private:
  void Run(const std::string& name, const nlohmann::json& args, const Done& done);

  UiController& controller_;
  std::atomic<bool> closed_{false};
  std::mutex mu_;
  std::condition_variable answered_;
  uint64_t polls_ = 0;         // status calls submitted
  uint64_t pollsAnswered_ = 0;  // ... and answered
  // Declared last: destroyed (joined) first, while the members above that
  // their calls use still exist.
  Dispatcher status_;
  Dispatcher ops_;
};

}  // namespace pv
