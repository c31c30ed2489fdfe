// Claiming a report's file name on Windows: CREATE_NEW gives the name to
// exactly one caller, a taken name is no error, a folder in the way is one,
// and paths with non-ASCII letters work.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/wide_win32.h"
#include "report/out_file.h"

namespace pv {
namespace {

std::string TempFolder(const char* name) {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
  std::string dir = Narrow(std::wstring_view(buf, n)) + name + std::to_string(::GetCurrentProcessId());
  EXPECT_TRUE(MakeDirs(dir, 0700));
  return dir;
}

TEST(OutFileWin32, ClaimNewFileGivesANameOnce) {
  for (const char* leaf : {"report.csv", "Zoë — live.csv"}) {
    SCOPED_TRACE(leaf);
    std::string path = TempFolder("pv-claim-") + "\\" + leaf;
    ::DeleteFileW(Widen(path).c_str());
    EXPECT_FALSE(FileExists(path));
    auto first = ClaimNewFile(path, 0600);
    ASSERT_TRUE(first) << first.error().Message();
    EXPECT_TRUE(*first);
    EXPECT_TRUE(FileExists(path));
    auto second = ClaimNewFile(path, 0600);
    ASSERT_TRUE(second) << second.error().Message();
    EXPECT_FALSE(*second);
    EXPECT_TRUE(::DeleteFileW(Widen(path).c_str()));
  }
}

TEST(OutFileWin32, FolderInTheWayIsAnError) {
  std::string dir = TempFolder("pv-claim-dir-");
  EXPECT_FALSE(FileExists(dir));
  auto r = ClaimNewFile(dir, 0600);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "open " + dir + ": is a directory");
}

TEST(OutFileWin32, MissingFolderIsAnError) {
  std::string path = TempFolder("pv-claim-missing-") + "\\no such folder\\x.csv";
  auto r = ClaimNewFile(path, 0600);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message().rfind("open " + path + ": ", 0), 0u) << r.error().Message();
}

}  // namespace
}  // namespace pv
