/*
 * Finds the browser to open on Linux. This is the program named by PATHVIGIL_BROWSER, looked up on
 * PATH when that name has no slash. Otherwise it is the first name of a fixed Chromium-family
 * list, then firefox, found on PATH.
 */
#include <unistd.h>

#include <string_view>

#include "base/platform.h"
#include "ui/browser_launch.h"

namespace pv {

namespace {

// The first executable file of that name in a folder of PATH.
std::string OnPath(std::string_view name) {
  std::string path = GetEnv("PATH");
  size_t from = 0;
  // The <= lets an empty PATH, or one ending in a colon, yield one last empty piece, which the
  // empty-folder check skips.
  while (from <= path.size()) {
    size_t colon = path.find(':', from);
    if (colon == std::string::npos) colon = path.size();
    std::string dir = path.substr(from, colon - from);
    from = colon + 1;
    if (dir.empty()) continue;  // never the current folder
    std::string candidate = JoinPath(dir, name);
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace

Result<BrowserProgram> FindBrowser() {
  std::string chosen = GetEnv("PATHVIGIL_BROWSER");
  if (!chosen.empty()) {
    std::string path = chosen.find('/') == std::string::npos ? OnPath(chosen) : chosen;
    if (path.empty() || access(path.c_str(), X_OK) != 0) return Fail("browser not found: " + chosen);
    return BrowserProgram{path, KindOf(path)};
  }
  for (std::string_view name : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable", "firefox"}) {
    std::string path = OnPath(name);
    if (!path.empty()) return BrowserProgram{path, KindOf(path)};
  }
  return Fail("no Chromium, Chrome or Firefox found");
}

}  // namespace pv
