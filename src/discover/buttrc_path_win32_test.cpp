// Where BUTT keeps its configuration on Windows: BUTTRC, else buttrc in the
// roaming application data folder, else under the user's profile.

#include <windows.h>

#include <gtest/gtest.h>

#include "discover/buttrc.h"

namespace pv {
namespace {

TEST(ButtrcPathWin32, FollowsBUTTRCThenAPPDATAThenProfile) {
  struct Case {
    const wchar_t *buttrc, *appdata, *profile;
    bool ok;
    std::string want;
  } cases[] = {
      {L"D:\\radio\\buttrc", L"C:\\Users\\Zoë\\AppData\\Roaming", L"C:\\Users\\Zoë", true, "D:\\radio\\buttrc"},
      {nullptr, L"C:\\Users\\Zoë\\AppData\\Roaming", L"C:\\Users\\Zoë", true,
       "C:\\Users\\Zoë\\AppData\\Roaming\\buttrc"},
      {L"", nullptr, L"C:\\Users\\Zoë", true, "C:\\Users\\Zoë\\AppData\\Roaming\\buttrc"},
      {nullptr, nullptr, nullptr, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    ::SetEnvironmentVariableW(L"BUTTRC", c.buttrc);
    ::SetEnvironmentVariableW(L"APPDATA", c.appdata);
    ::SetEnvironmentVariableW(L"USERPROFILE", c.profile);
    auto path = ButtrcPath();
    ASSERT_EQ(path.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*path, c.want);
    }
  }
}

}  // namespace
}  // namespace pv
