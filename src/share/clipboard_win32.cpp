// The Windows clipboard through the clipboard API: the text as
// CF_UNICODETEXT in a movable global block handed to SetClipboardData.
// No clip.exe child process: the API needs none, works where clip.exe is
// missing (wine has none), and reports its own failures.

#include <windows.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "base/wide_win32.h"
#include "share/clipboard.h"

namespace pv {
namespace {

// Another program may hold the clipboard open for a moment (clipboard
// managers, a paste in progress): a few short retries, then an error.
constexpr int kOpenAttempts = 10;
constexpr auto kOpenRetryWait = std::chrono::milliseconds(20);

Error LastError(const char* step) { return Error(fmt::format("{}: {}", step, SystemMessage(::GetLastError()))); }

}  // namespace

Status CopyToClipboard(const std::string& text) {
  std::wstring w = Widen(text);
  size_t bytes = (w.size() + 1) * sizeof(wchar_t);
  HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (!block) return Fail(LastError("GlobalAlloc"));
  void* p = ::GlobalLock(block);
  if (!p) {
    ::GlobalFree(block);
    return Fail(LastError("GlobalLock"));
  }
  std::memcpy(p, w.c_str(), bytes);
  ::GlobalUnlock(block);

  bool opened = false;
  for (int i = 0; i < kOpenAttempts && !opened; i++) {
    if (i > 0) std::this_thread::sleep_for(kOpenRetryWait);
    opened = ::OpenClipboard(nullptr);
  }
  if (!opened) {
    Error e = LastError("OpenClipboard");
    ::GlobalFree(block);
    return Fail(e);
  }
  if (!::EmptyClipboard()) {
    Error e = LastError("EmptyClipboard");
    ::CloseClipboard();
    ::GlobalFree(block);
    return Fail(e);
  }
  // On success the clipboard owns the block.
  if (!::SetClipboardData(CF_UNICODETEXT, block)) {
    Error e = LastError("SetClipboardData");
    ::CloseClipboard();
    ::GlobalFree(block);
    return Fail(e);
  }
  ::CloseClipboard();
  return {};
}

}  // namespace pv
