#include "base/platform.h"
#include "discover/buttrc.h"

namespace pv {

// BUTT on Linux (and macOS) keeps its file as ~/.buttrc.
Result<std::string> ButtrcPath() {
  if (std::string env = GetEnv("BUTTRC"); !env.empty()) return env;
  std::string home = HomeDir();
  if (home.empty()) return Fail("$HOME is not defined");
  return JoinPath(home, ".buttrc");
}

}  // namespace pv
