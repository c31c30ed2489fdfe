#pragma once
// The run options, passed by value to both faces, the hub and every session.

#include <cstdint>
#include <string>

#include "base/duration.h"

namespace pv {

struct Options {
  std::string ManualHost;  // harbor host to monitor instead of auto-detection
  int64_t ManualPort = 0;  // harbor port of the manual target; 0 = none
  std::string NPURL;       // Now Playing base URL; empty = guess from the host
  Duration Interval{0};    // sample interval of every runner
  std::string OutDir;      // report folder
  Duration MaxDur{0};      // automatic stop; 0 or less = until stopped
};

/// The two normalisation rules, applied wherever Options enter the engine:
/// an Interval of zero or less becomes 1 second, an empty OutDir becomes
/// DefaultOutDir().
Options NormalizeOptions(Options o);

/// $HOME/Desktop/pathvigil-reports (the user's profile folder on Windows);
/// the relative "pathvigil-reports" when there is no home folder. Does not
/// create the folder.
std::string DefaultOutDir();

}  // namespace pv
