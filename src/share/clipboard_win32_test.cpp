// The clipboard through the clipboard API: what we put there is what
// another program reads as Unicode text.

#include <windows.h>

#include <gtest/gtest.h>

#include "base/wide_win32.h"
#include "share/clipboard.h"

namespace pv {
namespace {

std::string ReadClipboard() {
  if (!::OpenClipboard(nullptr)) return "<cannot open>";
  std::string out = "<no text>";
  if (HANDLE h = ::GetClipboardData(CF_UNICODETEXT)) {
    if (auto* p = static_cast<const wchar_t*>(::GlobalLock(h))) {
      out = Narrow(p);
      ::GlobalUnlock(h);
    }
  }
  ::CloseClipboard();
  return out;
}

TEST(ClipboardWin32, CopiesUnicodeText) {
  const std::string texts[] = {
      "https://share.orvento.example/diag/abc123",
      "Zoë — live → 1.5 µs…",
      "",
  };
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    auto st = CopyToClipboard(t);
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_EQ(ReadClipboard(), t);
  }
}

}  // namespace
}  // namespace pv
