#include <windows.h>

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "share/clipboard.h"

namespace pv {

// clip.exe, found through the executable search path, takes the text on its
// standard input; we wait for it to end and report its exit status.
Status CopyToClipboard(const std::string& text) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return Fail(fmt::format("CreatePipe: error {}", GetLastError()));
  // Only the read end is inherited by the child.
  SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = readEnd;
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  wchar_t cmd[] = L"clip";
  BOOL ok = CreateProcessW(nullptr, cmd, nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  DWORD startErr = GetLastError();
  CloseHandle(readEnd);
  if (!ok) {
    CloseHandle(writeEnd);
    return Fail(fmt::format("start clip: error {}", startErr));
  }
  CloseHandle(pi.hThread);

  size_t off = 0;
  bool writeFailed = false;
  while (off < text.size()) {
    DWORD n = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - off, 1 << 20));
    if (!WriteFile(writeEnd, text.data() + off, chunk, &n, nullptr)) {
      writeFailed = true;
      break;
    }
    off += n;
  }
  CloseHandle(writeEnd);

  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  if (code != 0) return Fail(fmt::format("clip: exit status {}", code));
  if (writeFailed) return Fail("clip: write failed");
  return {};
}

}  // namespace pv
