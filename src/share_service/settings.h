#pragma once
// How a station runs the share service: flags, a small config file and
// environment variables, in that order of precedence over the defaults.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace pv::share {

struct Settings {
  std::string ListenHost = "127.0.0.1";
  int ListenPort = 8080;
  std::string DataDir = "data";
  /// Base of the links handed out ("https://share.example.net"); empty means
  /// http://HOST:PORT of the listening address.
  std::string PublicUrl;
  std::string TlsCert;
  std::string TlsKey;
  /// Largest upload body: 128 MiB. A 24-hour report of 8 streams at the
  /// default 2-second interval, with the program's JSON escaping, measures
  /// 68 MB (bench/share_service_load.cpp); this leaves room for a shorter
  /// interval or more events.
  uint64_t MaxUploadBytes = 128ull << 20;
  int RetentionDays = 90;
  /// Uploads per client address: a burst, then this many a minute. 0 = off.
  double UploadsPerMinute = 6;
  double UploadBurst = 12;
  /// Longest wait for any single read from a client (seconds).
  int ReadTimeoutS = 10;
  /// Longest time a whole upload body may take to arrive (seconds); the
  /// program gives up after 60 s itself.
  int UploadDeadlineS = 60;
  /// Clear text only between loading and hashing; see PasswordHash.
  std::string DeskPassword;
  int Threads = 16;
  /// Address of a reverse proxy in front of the service. Requests from it
  /// take their client address from the last X-Forwarded-For entry (for the
  /// upload limit and the stored address); empty = no proxy is trusted.
  std::string TrustedProxy;
};

/// The outcome of reading the command line.
struct LoadResult {
  Settings S;
  bool Help = false;
};

using EnvLookup = std::function<std::string(const char*)>;

/// Reads defaults, then the config file (--config or PATHVIGIL_SHARE_CONFIG),
/// then the environment (PATHVIGIL_SHARE_LISTEN, _DATA, _PUBLIC_URL,
/// _TLS_CERT, _TLS_KEY, _DESK_PASSWORD), then the flags.
Result<LoadResult> LoadSettings(const std::vector<std::string>& args, const EnvLookup& env);

/// Applies one "key = value" setting as written in the config file.
Status ApplySetting(Settings& s, const std::string& key, const std::string& value);

/// The usage text printed by --help.
std::string Usage();

}  // namespace pv::share
