// Console output on Windows. A console shows UTF-16: UTF-8 bytes written to
// it appear as garbage unless the code page happens to be UTF-8, so text
// for a console goes through WriteConsoleW. A pipe or file gets the UTF-8
// bytes unchanged, as on Linux.

#include <io.h>
#include <windows.h>

#include <algorithm>

#include "base/wide_win32.h"
#include "console/line_writer.h"

namespace pv {
namespace {

// The console behind fd, or null when fd is a pipe or a file.
HANDLE ConsoleOf(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  DWORD mode = 0;
  if (h == INVALID_HANDLE_VALUE || h == nullptr || !::GetConsoleMode(h, &mode)) return nullptr;
  return h;
}

}  // namespace

bool IsTerminal(int fd) { return ConsoleOf(fd) != nullptr; }

void WriteAll(int fd, std::string_view text) {
  if (text.empty()) return;
  // The handle is looked up on each write: the console face may have
  // pointed the standard streams at a new console after the writer was
  // made.
  if (HANDLE h = ConsoleOf(fd)) {
    std::wstring w = Widen(text);
    const wchar_t* p = w.data();
    size_t left = w.size();
    while (left > 0) {
      DWORD n = 0;
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 16 * 1024));
      if (!::WriteConsoleW(h, p, chunk, &n, nullptr) || n == 0) return;
      p += n;
      left -= n;
    }
    return;
  }
  while (!text.empty()) {
    int n = ::_write(fd, text.data(), static_cast<unsigned>(std::min<size_t>(text.size(), 1 << 30)));
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace pv
