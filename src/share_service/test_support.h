#pragma once
// Shared pieces of the share service's tests: a fresh folder (the common
// TempDir) and a report as the program would upload it.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "share_service/report_store.h"
#include "testing/temp_dir.h"

namespace pv::share::testing {

using pv::testing::TempDir;

inline StoredReport SampleReport(std::string token, int64_t created, std::string likely = "stable",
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
inline std::string TokenFor(int n) {
  std::string digits = std::to_string(n);
  return std::string(32 - digits.size(), 'T') + digits;
}

}  // namespace pv::share::testing
