#pragma once
// Shared pieces of the share service's tests: a fresh folder under the build
// tree and a report as the program would upload it.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "share_service/report_store.h"

namespace pv::share::testing {

/// A folder of its own under the build tree, removed at the end.
class TempDir {
 public:
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::path(PV_BINARY_DIR) / "tmp" / "share_service" /
            (std::string(info->test_suite_name()) + "." + info->name());
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline StoredReport sampleReport(std::string token, int64_t created, std::string likely = "stable",
                                 std::string process = "butt.exe", std::string endpoint = "198.18.0.2:8005") {
  StoredReport r;
  r.Token = std::move(token);
  r.Created = created;
  r.ClientAddr = "127.0.0.1";
  r.Body.Html = "<!DOCTYPE html><title>r</title>";
  r.Body.Csv = "time,rtt\n";
  r.Body.Verdict = "Stream stayed up.\n\nDetail";
  r.Body.Meta.Process = std::move(process);
  r.Body.Meta.PID = 7;
  r.Body.Meta.Endpoint = std::move(endpoint);
  r.Body.Meta.RemoteIP = "198.18.0.2";
  r.Body.Meta.DurationS = 3600;
  r.Body.Meta.Generated = "2026-12-15T12:00:00Z";
  r.Body.Meta.Likely = std::move(likely);
  r.Body.Meta.App = "pathvigil";
  r.Body.Meta.Version = "1.3.1";
  return r;
}

/// A token-shaped text that ends in n (32 characters).
inline std::string tokenFor(int n) {
  std::string digits = std::to_string(n);
  return std::string(32 - digits.size(), 'T') + digits;
}

}  // namespace pv::share::testing
