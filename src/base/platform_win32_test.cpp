// The Windows platform facts: UTF-16 environment, backslash paths, files by
// wide-character path (a user folder with non-ASCII letters), local time.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>

#include "base/options.h"
#include "base/platform.h"
#include "base/wide_win32.h"

namespace pv {
namespace {

// A fresh folder with non-ASCII letters in its name under the temp folder,
// removed with its files at the end.
class NonAsciiDir : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t tmp[MAX_PATH + 1];
    DWORD n = ::GetTempPathW(MAX_PATH + 1, tmp);
    ASSERT_GT(n, 0u);
    dir_ = Narrow(std::wstring(tmp, n)) + "pv-Zoë-Łukasz-" + std::to_string(::GetCurrentProcessId());
    ASSERT_TRUE(::CreateDirectoryW(Widen(dir_).c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
  }
  void TearDown() override {
    for (const std::string& f : files_) ::DeleteFileW(Widen(f).c_str());
    ::RemoveDirectoryW(Widen(dir_).c_str());
  }
  std::string File(const std::string& name) {
    files_.push_back(JoinPath(dir_, name));
    return files_.back();
  }
  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(NonAsciiDir, WritesAndReadsFilesByUtf8Path) {
  std::string path = File("buttrc-ñ.txt");
  std::FILE* f = OpenFileUtf8(path, "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("[main]\nnum_of_srv = 1\n", f);
  std::fclose(f);
  // The file really carries the wide name (not a code-page mangled one).
  EXPECT_NE(::GetFileAttributesW(Widen(path).c_str()), INVALID_FILE_ATTRIBUTES);
  auto text = ReadWholeFile(path);
  ASSERT_TRUE(text) << text.error().Message();
  EXPECT_EQ(*text, "[main]\nnum_of_srv = 1\n");
}

TEST_F(NonAsciiDir, ReadErrorsNameThePath) {
  std::string gone = JoinPath(dir_, "gone.html");
  auto text = ReadWholeFile(gone);
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().Message().starts_with("open " + gone + ": ")) << text.error().Message();
}

TEST(Platform, EnvironmentIsReadAsUnicode) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"PV_TEST_PROFILE", L"C:\\Users\\Zoë Ångström"));
  EXPECT_EQ(GetEnv("PV_TEST_PROFILE"), "C:\\Users\\Zoë Ångström");
  ::SetEnvironmentVariableW(L"PV_TEST_PROFILE", nullptr);
  EXPECT_EQ(GetEnv("PV_TEST_PROFILE"), "");
}

TEST(Platform, HomeAndDefaultReportFolder) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"USERPROFILE", L"C:\\Users\\Zoë"));
  EXPECT_EQ(HomeDir(), "C:\\Users\\Zoë");
  EXPECT_EQ(DefaultOutDir(), "C:\\Users\\Zoë\\Desktop\\pathvigil-reports");
  ::SetEnvironmentVariableW(L"USERPROFILE", nullptr);
  EXPECT_EQ(DefaultOutDir(), "pathvigil-reports");
}

TEST(Platform, JoinPathUsesBackslash) {
  struct Case {
    const char *dir, *name, *want;
  } cases[] = {
      {"C:\\Users\\a", "Desktop", "C:\\Users\\a\\Desktop"},
      {"C:\\Users\\a\\", "Desktop", "C:\\Users\\a\\Desktop"},
      {"C:/Users/a/", "x", "C:/Users/a/x"},
      {"", "x", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinPath(c.dir, c.name), c.want) << c.dir;
}

TEST(Platform, IPLiterals) {
  EXPECT_TRUE(IsIPLiteral("198.18.0.2"));
  EXPECT_TRUE(IsIPLiteral("fd00:198::2"));
  EXPECT_FALSE(IsIPLiteral("radio.example"));
  EXPECT_FALSE(IsIPLiteral(""));
}

TEST(Platform, LocalTimeOffsetMatchesTheSystemZone) {
  std::time_t now = std::time(nullptr);
  long off = 12345;
  std::tm tm = LocalTime(now, &off);
  // The calendar fields read back as UTC differ from the moment by the
  // reported offset, which is a whole number of minutes within ±14 h.
  std::tm copy = tm;
  EXPECT_EQ(::_mkgmtime(&copy) - now, off);
  EXPECT_EQ(off % 60, 0);
  EXPECT_LE(off < 0 ? -off : off, 14 * 3600);
}

}  // namespace
}  // namespace pv
