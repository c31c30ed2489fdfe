// The platform facts on Windows: environment variables read as UTF-16 (a
// user folder with non-ASCII letters stays intact), backslash paths, files
// opened by wide-character path, Winsock address parsing.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "base/platform.h"
#include "base/wide_win32.h"

namespace pv {
namespace {

// Standard output and error carry the program's texts byte for byte, as on
// Linux: the C runtime's text mode would turn every "\n" into "\r\n" on a
// pipe or file. (A console gets UTF-16 through WriteConsoleW and is not
// affected.) Set once at start-up, before main runs.
[[maybe_unused]] const bool kBinaryStdio = [] {
  ::_setmode(1, _O_BINARY);
  ::_setmode(2, _O_BINARY);
  return true;
}();

}  // namespace

std::string GetEnv(const char* name) {
  std::wstring wname = Widen(name);
  DWORD n = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  DWORD got = ::GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  if (got == 0 || got >= n) return {};
  value.resize(got);
  return Narrow(value);
}

std::string HomeDir() { return GetEnv("USERPROFILE"); }

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  if (out.back() != '\\' && out.back() != '/') out += '\\';
  out += name;
  return out;
}

bool IsIPLiteral(std::string_view text) {
  EnsureWinsock();
  std::string s(text);
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

std::vector<std::string> CommandLineUtf8(int argc, char** argv) {
  int n = 0;
  LPWSTR* wargv = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (!wargv) return {argv, argv + argc};
  std::vector<std::string> out;
  for (int i = 0; i < n; i++) out.push_back(Narrow(wargv[i]));
  ::LocalFree(wargv);
  return out;
}

std::FILE* OpenFileUtf8(const std::string& path, const char* mode) {
  return ::_wfopen(Widen(path).c_str(), Widen(mode).c_str());
}

Result<std::string> ReadWholeFile(const std::string& path) {
  HANDLE h = ::CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(fmt::format("open {}: {}", path, SystemMessage(::GetLastError())));
  std::string out;
  std::vector<char> buf(65536);
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) {
      DWORD err = ::GetLastError();
      ::CloseHandle(h);
      return Fail(fmt::format("read {}: {}", path, SystemMessage(err)));
    }
    if (n == 0) break;
    out.append(buf.data(), n);
  }
  ::CloseHandle(h);
  return out;
}

std::tm LocalTime(std::time_t secs, long* utcOffsetSeconds) {
  std::tm tm{};
  ::localtime_s(&tm, &secs);
  if (utcOffsetSeconds) {
    // The local calendar time read back as if it were UTC, minus the real
    // moment, is the zone's offset at that moment (daylight saving included).
    std::tm copy = tm;
    *utcOffsetSeconds = static_cast<long>(::_mkgmtime(&copy) - secs);
  }
  return tm;
}

}  // namespace pv
