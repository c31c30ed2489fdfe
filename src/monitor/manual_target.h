#pragma once
// The typed-in target: the host and port given on the command line in
// place of a detected connection. It has no process of its own, so its
// process name is a marker that the engine recognises: the typed-in stream
// counts as up without a matching table row, and its events speak of "any
// live encoder".

#include <optional>
#include <string_view>

#include "base/options.h"
#include "monitor/target.h"

namespace pv {

/// The process name of the typed-in target.
inline constexpr std::string_view kManualProcess = "(manual)";

/// Whether t is the typed-in target.
inline bool IsManualTarget(const Target& t) { return t.Process == kManualProcess; }

/// The typed-in target when opts name a host and a port above 0: address
/// and host name the host, the port's low 16 bits, process kManualProcess.
/// None otherwise (the faces then scan).
std::optional<Target> ManualTarget(const Options& opts);

}  // namespace pv
