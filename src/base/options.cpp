/*
 * Applies the two Options defaults the engine relies on, and builds the default report folder from
 * the home folder.
 */
#include "base/options.h"

#include "base/platform.h"

namespace pv {

Options NormalizeOptions(Options o) {
  if (o.Interval <= Duration(0)) o.Interval = std::chrono::seconds(1);
  if (o.OutDir.empty()) o.OutDir = DefaultOutDir();
  return o;
}

std::string DefaultOutDir() {
  std::string home = HomeDir();
  // Relative fallback, resolved against the working directory.
  if (home.empty()) return "pathvigil-reports";
  return JoinPath(JoinPath(home, "Desktop"), "pathvigil-reports");
}

}  // namespace pv
