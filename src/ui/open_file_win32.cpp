// Opening a file in its registered application on Windows: ShellExecuteW
// with the "open" verb and the path as one wide-character argument. No
// command interpreter is involved, so characters of the path (&, ^, %) are
// never interpreted.

#include <windows.h>
#include <shellapi.h>

#include "base/wide_win32.h"
#include "ui/open_file.h"

namespace pv {

void OpenFile(const std::string& path) {
  if (path.empty()) return;
  std::wstring w = Widen(path);
  // Not waited for; a failure is not reported.
  ::ShellExecuteW(nullptr, L"open", w.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace pv
