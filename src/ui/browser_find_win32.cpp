// Finding the browser on Windows: Edge, which every Windows 10/11 PC has,
// through its App Paths registration, then its usual install folders; then
// Chrome the same way.

#include <windows.h>

#include <string>

#include "ui/browser_launch.h"

namespace pv {

namespace {

std::string Narrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring EnvVar(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring v(n, L'\0');
  n = GetEnvironmentVariableW(name, v.data(), n);
  v.resize(n);
  return v;
}

bool IsFile(const std::wstring& path) {
  if (path.empty()) return false;
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The default value of the App Paths key of exe (below SOFTWARE, Microsoft,
// Windows, CurrentVersion): the program's full path, sometimes in quotes.
std::wstring AppPath(HKEY root, const wchar_t* exe) {
  std::wstring key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
  key += exe;
  HKEY h = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &h) != ERROR_SUCCESS) return {};
  wchar_t buf[1024] = {};
  DWORD size = sizeof(buf);
  // REG_EXPAND_SZ values come back expanded.
  LSTATUS rc = RegGetValueW(h, nullptr, nullptr, RRF_RT_REG_SZ, nullptr, buf, &size);
  RegCloseKey(h);
  if (rc != ERROR_SUCCESS) return {};
  std::wstring path(buf);
  if (path.size() >= 2 && path.front() == L'"') {
    auto end = path.find(L'"', 1);
    path = path.substr(1, end == std::wstring::npos ? std::wstring::npos : end - 1);
  }
  return path;
}

struct Candidate {
  const wchar_t* exe;     // App Paths name
  const wchar_t* folder;  // below Program Files / LocalAppData
};

std::wstring Find(const Candidate& c) {
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    std::wstring p = AppPath(root, c.exe);
    if (IsFile(p)) return p;
  }
  for (const wchar_t* base : {L"ProgramFiles(x86)", L"ProgramFiles", L"LOCALAPPDATA"}) {
    std::wstring dir = EnvVar(base);
    if (dir.empty()) continue;
    std::wstring p = dir + L"\\" + c.folder + L"\\" + c.exe;
    if (IsFile(p)) return p;
  }
  return {};
}

}  // namespace

Result<BrowserProgram> FindBrowser() {
  std::wstring chosen = EnvVar(L"PATHVIGIL_BROWSER");
  if (!chosen.empty()) {
    if (!IsFile(chosen)) return Fail("browser not found: " + Narrow(chosen));
    std::string path = Narrow(chosen);
    return BrowserProgram{path, KindOf(path)};
  }
  const Candidate order[] = {
      {L"msedge.exe", L"Microsoft\\Edge\\Application"},
      {L"chrome.exe", L"Google\\Chrome\\Application"},
  };
  for (const auto& c : order) {
    std::wstring p = Find(c);
    if (!p.empty()) return BrowserProgram{Narrow(p), BrowserKind::Chromium};
  }
  return Fail("neither Microsoft Edge nor Google Chrome found");
}

}  // namespace pv
