#include "base/platform.h"
#include "discover/buttrc.h"

namespace pv {

// BUTT on Windows keeps its file as buttrc in the roaming application data
// folder.
Result<std::string> ButtrcPath() {
  if (std::string env = GetEnv("BUTTRC"); !env.empty()) return env;
  if (std::string appData = GetEnv("APPDATA"); !appData.empty()) return JoinPath(appData, "buttrc");
  std::string home = HomeDir();
  if (home.empty()) return Fail("%USERPROFILE% is not defined");
  return JoinPath(JoinPath(JoinPath(home, "AppData"), "Roaming"), "buttrc");
}

}  // namespace pv
