/*
 * Submit sends status calls to the status_ lane and all other calls to ops_, counting polls under
 * mu_. Each operation then waits until every poll submitted before it has been answered. Run
 * performs the call on the controller, or answers kClosed once Close has been called.
 */
#include "ui/call_lanes.h"

#include <utility>

#include "ui/bindings.h"

namespace pv {

CallLanes::CallLanes(UiController& controller) : controller_(controller) {}

CallLanes::~CallLanes() { Close(); }

void CallLanes::Close() { closed_.store(true); }

void CallLanes::Submit(std::string name, nlohmann::json args, Done done) {
  if (name == "status") {
    {
      std::lock_guard lk(mu_);
      ++polls_;
    }
    status_.Post([this, name = std::move(name), args = std::move(args), done = std::move(done)] {
      Run(name, args, done);
      {
        std::lock_guard lk(mu_);
        // Counted only after done has run, so a waiting operation starts only once the poll's
        // answer has been handed over.
        ++pollsAnswered_;
      }
      answered_.notify_all();
    });
    return;
  }
  uint64_t pollsBefore = 0;
  {
    std::lock_guard lk(mu_);
    // Polls submitted after this point do not hold the operation up.
    pollsBefore = polls_;
  }
  ops_.Post([this, pollsBefore, name = std::move(name), args = std::move(args), done = std::move(done)] {
    {
      // The status lane never waits for this one, so this wait ends.
      std::unique_lock lk(mu_);
      answered_.wait(lk, [&] { return pollsAnswered_ >= pollsBefore; });
    }
    Run(name, args, done);
  });
}

void CallLanes::Run(const std::string& name, const nlohmann::json& args, const Done& done) {
  // Checked per call, so calls already queued when Close comes are answered without running.
  if (closed_.load()) {
    done(false, kClosed);
    return;
  }
  auto result = CallBound(controller_, name, args);
  if (result) {
    done(true, DumpJSON(*result));
  } else {
    done(false, result.error().Message());
  }
}

}  // namespace pv
