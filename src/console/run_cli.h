#pragma once
// The console face: the whole run as text on standard output.

#include "base/error.h"
#include "base/options.h"

namespace pv {

/// Finds the encoder streams (or takes the typed-in target), monitors them
/// until Ctrl+C, the terminate signal or options.MaxDur, then writes and
/// shares the report. With `list` it prints the candidate connections and
/// returns; with `wait` it keeps scanning until a stream appears.
Status RunCli(const Options& options, bool wait, bool list);

}  // namespace pv
