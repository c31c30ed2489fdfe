// Running the browser on Windows: CreateProcessW with a command line quoted
// as the C runtime reads it back, no shell in between.

#include <windows.h>

#include <string>

#include "ui/browser_launch.h"

namespace pv {

namespace {

std::wstring Widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

BOOL CALLBACK CloseWindowOf(HWND hwnd, LPARAM pid) {
  DWORD owner = 0;
  GetWindowThreadProcessId(hwnd, &owner);
  if (owner == static_cast<DWORD>(pid) && IsWindowVisible(hwnd)) PostMessageW(hwnd, WM_CLOSE, 0, 0);
  return TRUE;
}

class WinBrowserProcess : public BrowserProcess {
 public:
  explicit WinBrowserProcess(PROCESS_INFORMATION pi) : pi_(pi) {}
  ~WinBrowserProcess() override {
    CloseHandle(pi_.hThread);
    CloseHandle(pi_.hProcess);
  }

  bool Exited() override { return WaitForSingleObject(pi_.hProcess, 0) == WAIT_OBJECT_0; }

  void End(Duration grace) override {
    if (Exited()) return;
    // Closing its windows lets the browser end as when the presenter closes it.
    EnumWindows(CloseWindowOf, static_cast<LPARAM>(pi_.dwProcessId));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(grace).count();
    if (WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(ms)) == WAIT_OBJECT_0) return;
    TerminateProcess(pi_.hProcess, 1);
    WaitForSingleObject(pi_.hProcess, 5000);
  }

 private:
  PROCESS_INFORMATION pi_;
};

}  // namespace

Result<std::unique_ptr<BrowserProcess>> BrowserProcess::Start(const std::string& program,
                                                              const std::vector<std::string>& args) {
  std::string line = QuoteWindowsArg(program);
  for (const auto& a : args) line += " " + QuoteWindowsArg(a);
  std::wstring app = Widen(program);
  std::wstring cmd = Widen(line);  // CreateProcessW may write into it
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return Fail("start " + program + ": error " + std::to_string(GetLastError()));
  }
  return std::unique_ptr<BrowserProcess>(new WinBrowserProcess(pi));
}

}  // namespace pv
