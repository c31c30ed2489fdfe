#include "ui/call_lanes.h"

#include <utility>

#include "ui/bindings.h"

namespace pv {

CallLanes::CallLanes(UiController& controller) : controller_(controller) {}

CallLanes::~CallLanes() { Close(); }

void CallLanes::Close() { closed_.store(true); }

void CallLanes::Submit(std::string name, nlohmann::json args, Done done) {
  Dispatcher& lane = name == "status" ? status_ : ops_;
  lane.Post([this, name = std::move(name), args = std::move(args), done = std::move(done)] {
    run(name, args, done);
  });
}

void CallLanes::run(const std::string& name, const nlohmann::json& args, const Done& done) {
  if (closed_.load()) {
    done(false, kClosed);
    return;
  }
  auto result = CallBound(controller_, name, args);
  if (result) {
    done(true, DumpJSON(*result));
  } else {
    done(false, result.error().message());
  }
}

}  // namespace pv
