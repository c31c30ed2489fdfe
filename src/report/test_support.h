#pragma once
// Helpers for the report tests: a fresh folder per test, file reading, and
// UTC as the local zone so that written times are fixed.

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/timefmt.h"

namespace pv::testing {

inline void UseUTC() {
  setenv("TZ", "UTC", 1);
  tzset();
}

/// 2025-03-01 14:25:30 UTC plus `sec` seconds.
inline TimePoint At(int sec = 0) {
  return TimePoint{std::chrono::seconds(1740839130 + sec)};
}

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

/// A new empty folder under the build tree, removed when the object dies.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = std::string(PV_BINARY_DIR) + "/report-test-XXXXXX";
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string str(const std::string& name = "") const { return name.empty() ? path_.string() : (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace pv::testing
