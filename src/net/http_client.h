#pragma once
// One HTTP client for the program's two web exchanges: the Now Playing
// read and the report upload. Each platform brings its own implementation
// (libcurl on Linux, WinHTTP on Windows); the callers say what they need
// (time limit, body cap, redirects) and read the same answer record.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/error.h"

namespace pv {

struct HttpRequest {
  std::string Method = "GET";
  /// Absolute http:// or https:// address; any other scheme is refused.
  std::string URL;
  /// Extra header lines "Name: value". "Name:" with nothing after the colon
  /// removes a header the client would otherwise add on its own.
  std::vector<std::string> Headers;
  std::string Body;
  std::string UserAgent;
  /// Covers the whole exchange: resolving, connecting, sending, redirects
  /// and reading the body. Zero or less sets no limit.
  Duration Timeout{};
  /// Bytes of answer body kept; reading stops there and Truncated is set.
  size_t MaxBody = 1 << 20;
  /// Redirects followed (to http or https only); 0 returns the 3xx answer.
  int MaxRedirects = 0;
  /// PEM file of trusted authorities for HTTPS; empty = the system store.
  /// Tests only; the Windows client always uses the system store.
  std::string CAFile;
};

struct HttpResponse {
  long Status = 0;
  std::string Body;
  /// The body went on past MaxBody; Body holds its first MaxBody bytes.
  bool Truncated = false;
  /// The exchange failed after the final answer's status and headers had
  /// arrived (time limit, dropped connection): Body holds what was read.
  std::optional<Error> BodyError;
};

/// Performs one exchange. Fails with the transport's reason ("Operation
/// timed out …", "Could not connect …") when no final answer arrived;
/// every HTTP status is an answer, not an error.
Result<HttpResponse> HttpDo(const HttpRequest& req);

/// Checks that url parses as an absolute address; the error reads
/// `parse "URL": reason`.
Status CheckURL(const std::string& url);

/// The host part of an absolute address without its port (an IPv6 literal
/// keeps its brackets); empty when url does not parse.
std::string URLHost(const std::string& url);

}  // namespace pv
