// The HTTP client over WinHTTP: the system's certificate store and proxy
// settings, an overall time limit turned into per-step limits from one
// deadline, redirects followed here (not by WinHTTP) so that the same rules
// hold as on Linux: at most MaxRedirects, only to http or https.

#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "base/wide_win32.h"
#include "net/http_client.h"

namespace pv {
namespace {

using Clock = std::chrono::steady_clock;

struct Url {
  std::string scheme;    // lower case
  std::string hostText;  // as written, an IPv6 literal in brackets
  std::string host;      // without brackets
  int port = 0;
  std::string path;  // path and query, starting with '/'
};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Splits an absolute address. WinHttpCrackUrl refuses schemes it does not
// speak, and a refused scheme must read as such, not as a parse error.
Result<Url> ParseUrl(const std::string& text) {
  auto bad = [&](std::string_view why) { return Fail(fmt::format("parse \"{}\": {}", text, why)); };
  size_t colon = text.find("://");
  if (colon == std::string::npos || colon == 0) return bad("Bad scheme");
  Url u;
  u.scheme = Lower(text.substr(0, colon));
  if (!std::isalpha(static_cast<unsigned char>(u.scheme[0]))) return bad("Bad scheme");
  for (char c : u.scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return bad("Bad scheme");
  }
  size_t start = colon + 3;
  size_t end = text.find_first_of("/?#", start);
  std::string authority = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  std::string portText;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return bad("Bad IPv6 address");
    u.host = authority.substr(1, close - 1);
    u.hostText = authority.substr(0, close + 1);
    std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return bad("Bad IPv6 address");
      portText = rest.substr(1);
    }
  } else {
    size_t pc = authority.find(':');
    u.host = authority.substr(0, pc);
    u.hostText = u.host;
    if (pc != std::string::npos) portText = authority.substr(pc + 1);
  }
  if (u.host.empty()) return bad("No host part in the URL");
  for (char c : u.host) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '\\' || c == '"' || c == '<' || c == '>') return bad("Bad hostname");
  }
  u.port = u.scheme == "https" ? 443 : 80;
  if (!portText.empty()) {
    int p = 0;
    for (char c : portText) {
      if (!std::isdigit(static_cast<unsigned char>(c)) || p > 65535) return bad("Port number was not a decimal number between 0 and 65535");
      p = p * 10 + (c - '0');
    }
    if (p > 65535) return bad("Port number was not a decimal number between 0 and 65535");
    u.port = p;
  }
  u.path = end == std::string::npos ? "/" : text.substr(end);
  if (size_t hash = u.path.find('#'); hash != std::string::npos) u.path.erase(hash);
  if (u.path.empty() || u.path[0] != '/') u.path.insert(0, "/");
  return u;
}

// Resolves a Location header against the address it came from.
std::string ResolveLocation(const Url& base, const std::string& loc) {
  if (loc.find("://") != std::string::npos) return loc;
  std::string origin = base.scheme + "://" + base.hostText;
  bool defaultPort = (base.scheme == "https" && base.port == 443) || (base.scheme == "http" && base.port == 80);
  if (!defaultPort) origin += ":" + std::to_string(base.port);
  if (loc.starts_with("//")) return base.scheme + ":" + loc;
  if (loc.starts_with("/")) return origin + loc;
  std::string dir = base.path.substr(0, base.path.find('?'));
  dir = dir.substr(0, dir.rfind('/') + 1);
  return origin + dir + loc;
}

// Our own texts: WinHTTP's codes have no system message texts under wine
// and read poorly on Windows.
std::string WinhttpText(DWORD code, const Url& u) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return "Operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "Could not resolve host: " + u.host;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return fmt::format("Failed to connect to {} port {}: Could not connect to server", u.host, u.port);
    case ERROR_WINHTTP_CONNECTION_ERROR: return "Connection error (connection reset or closed)";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "Invalid server response";
    case ERROR_WINHTTP_SECURE_FAILURE: return "TLS connection or certificate check failed";
    case ERROR_WINHTTP_INVALID_URL: return "Invalid URL";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "Unsupported scheme";
    case ERROR_WINHTTP_OPERATION_CANCELLED: return "Operation cancelled";
    case ERROR_NOT_ENOUGH_MEMORY: return "Out of memory";
    default: return fmt::format("WinHTTP error {}", code);
  }
}

struct Handle {
  HINTERNET h = nullptr;
  explicit Handle(HINTERNET x) : h(x) {}
  ~Handle() {
    if (h) ::WinHttpCloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

class Deadline {
 public:
  explicit Deadline(Duration limit)
      : limited_(limit > Duration::zero()), at_(Clock::now() + std::chrono::ceil<std::chrono::milliseconds>(limit)) {}
  bool Passed() const { return limited_ && Clock::now() >= at_; }
  // Milliseconds left for the next step, at least 1; 0 = no limit.
  int LeftMs() const {
    if (!limited_) return 0;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(at_ - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 1, INT32_MAX));
  }
  // Applies what is left to every step of the request (WinHTTP reads 0 as
  // "no limit", which is what an unlimited exchange wants).
  void Apply(HINTERNET request) const {
    int ms = LeftMs();
    ::WinHttpSetTimeouts(request, ms, ms, ms, ms);
    DWORD v = static_cast<DWORD>(ms);
    // Wine ignores the receive limit of WinHttpSetTimeouts; this option
    // bounds the wait for the answer there too.
    ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &v, sizeof v);
    ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &v, sizeof v);
  }

 private:
  bool limited_;
  Clock::time_point at_;
};

std::optional<std::wstring> QueryHeader(HINTERNET request, DWORD info) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring out(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, out.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  out.resize(size / sizeof(wchar_t));
  return out;
}

bool IsRedirect(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Result<HttpResponse> HttpDo(const HttpRequest& req) {
  if (req.Method != "GET" && req.Method != "POST") return Fail(fmt::format("unsupported method {}", req.Method));
  Deadline deadline(req.Timeout);
  auto timedOut = [&] {
    return Error(fmt::format("Operation timed out after {} milliseconds",
                             std::chrono::duration_cast<std::chrono::milliseconds>(req.Timeout).count()));
  };

  Handle session(::WinHttpOpen(Widen(req.UserAgent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session.h) return Fail("cannot start an HTTP client");

  std::string url = req.URL;
  std::string method = req.Method;
  bool sendBody = method == "POST";
  for (int redirects = 0;; ++redirects) {
    auto u = ParseUrl(url);
    if (!u) return Fail(u.error());
    if (u->scheme != "http" && u->scheme != "https")
      return Fail(fmt::format("Protocol \"{}\" not supported", u->scheme));
    if (deadline.Passed()) return Fail(timedOut());

    Handle connect(::WinHttpConnect(session.h, Widen(u->host).c_str(), static_cast<INTERNET_PORT>(u->port), 0));
    if (!connect.h) return Fail(WinhttpText(::GetLastError(), *u));
    Handle request(::WinHttpOpenRequest(connect.h, Widen(method).c_str(), Widen(u->path).c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        u->scheme == "https" ? WINHTTP_FLAG_SECURE : 0));
    if (!request.h) return Fail(WinhttpText(::GetLastError(), *u));
    // Redirects are ours to follow; no keep-alive, since every exchange
    // opens its own session and a kept connection only holds the server.
    DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_KEEP_ALIVE;
    ::WinHttpSetOption(request.h, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    deadline.Apply(request.h);
    for (const std::string& line : req.Headers) {
      size_t c = line.find(':');
      if (c == std::string::npos) continue;
      // "Name:" with no value removes a header; WinHTTP adds neither
      // Accept nor Expect on its own, so there is nothing to remove.
      if (line.find_first_not_of(" \t", c + 1) == std::string::npos) continue;
      std::wstring w = Widen(line);
      ::WinHttpAddRequestHeaders(request.h, w.c_str(), static_cast<DWORD>(w.size()),
                                 WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
    }
    DWORD bodyLen = sendBody ? static_cast<DWORD>(req.Body.size()) : 0;
    LPVOID bodyPtr = sendBody && bodyLen ? const_cast<char*>(req.Body.data()) : WINHTTP_NO_REQUEST_DATA;
    if (!::WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, bodyPtr, bodyLen, bodyLen, 0)) {
      DWORD err = ::GetLastError();
      if (err == ERROR_WINHTTP_TIMEOUT || deadline.Passed()) return Fail(timedOut());
      return Fail(WinhttpText(err, *u));
    }
    if (!::WinHttpReceiveResponse(request.h, nullptr)) {
      DWORD err = ::GetLastError();
      if (err == ERROR_WINHTTP_TIMEOUT || deadline.Passed()) return Fail(timedOut());
      return Fail(WinhttpText(err, *u));
    }
    DWORD status = 0, size = sizeof status;
    ::WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);

    if (req.MaxRedirects > 0 && IsRedirect(status)) {
      if (auto loc = QueryHeader(request.h, WINHTTP_QUERY_LOCATION); loc && !loc->empty()) {
        if (redirects >= req.MaxRedirects)
          return Fail(fmt::format("Maximum ({}) redirects followed", req.MaxRedirects));
        url = ResolveLocation(*u, Narrow(*loc));
        // As browsers and libcurl do: 303 always, and 301/302 after a POST,
        // go on with a GET without the body.
        if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
          method = "GET";
          sendBody = false;
        }
        continue;
      }
    }

    HttpResponse resp;
    resp.Status = status;
    std::vector<char> buf(64 * 1024);
    for (;;) {
      if (deadline.Passed()) {
        resp.BodyError = timedOut();
        break;
      }
      deadline.Apply(request.h);
      DWORD got = 0;
      if (!::WinHttpReadData(request.h, buf.data(), static_cast<DWORD>(buf.size()), &got)) {
        DWORD err = ::GetLastError();
        resp.BodyError = (err == ERROR_WINHTTP_TIMEOUT || deadline.Passed()) ? timedOut() : Error(WinhttpText(err, *u));
        break;
      }
      if (got == 0) break;
      size_t room = req.MaxBody - resp.Body.size();
      if (got > room) {
        resp.Body.append(buf.data(), room);
        resp.Truncated = true;
        break;
      }
      resp.Body.append(buf.data(), got);
    }
    return resp;
  }
}

Status CheckURL(const std::string& url) {
  if (auto u = ParseUrl(url); !u) return Fail(u.error());
  return {};
}

std::string URLHost(const std::string& url) {
  auto u = ParseUrl(url);
  return u ? u->hostText : "";
}

}  // namespace pv
