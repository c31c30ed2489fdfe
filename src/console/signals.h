#pragma once
// Catching the interrupt and terminate signals (Ctrl+C, SIGTERM) while the
// console run monitors and reports: the first one ends a context, the
// later ones are swallowed, so the report and the upload run to the end.

#include <memory>

#include "base/context.h"

namespace pv {

class SignalCatcher {
 public:
  /// Starts catching. Only one catcher may live at a time.
  static std::unique_ptr<SignalCatcher> Create();
  /// Stops catching and puts back the handling that was in place before
  /// (the system default for a program started normally).
  virtual ~SignalCatcher() = default;

  /// A context without a deadline that ends at the first caught signal.
  virtual const ContextPtr& Signalled() const = 0;
};

}  // namespace pv
